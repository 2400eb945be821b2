#include "components/language/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

// Primary language ids (the low ten bits of a locale id) and Qt's language names.
struct TPrimaryLanguage {
  unsigned id;
  const char* name;
};
constexpr TPrimaryLanguage kPrimaryLanguages[] = {
    {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"}, {0x09, "en"},
    {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x0E, "hu"}, {0x10, "it"},
    {0x11, "ja"}, {0x12, "ko"}, {0x13, "nl"}, {0x14, "nb"}, {0x15, "pl"},
    {0x16, "pt"}, {0x19, "ru"}, {0x1D, "sv"}, {0x1F, "tr"},
};

QPointer<QTranslator> installed;

}  // namespace

QString QtLanguageOfLocaleId(const QString& localeId) {
  bool ok = false;
  const unsigned lcid = localeId.toUInt(&ok, 16);
  if (!ok) return QString();
  for (const TPrimaryLanguage& l : kPrimaryLanguages)
    if (l.id == (lcid & 0x3FF)) return QString::fromLatin1(l.name);
  return QString();
}

bool LoadQtTranslations(const QString& localeId) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  const QString language = QtLanguageOfLocaleId(localeId);
  if (language.isEmpty() || language == QLatin1String("en")) return false;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_") + language,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}
