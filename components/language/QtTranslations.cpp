/*
 * Finds a locale id's entry in a fixed table of primary languages by the id's low ten bits, and
 * gives from that entry Qt's language code, the native name or a QLocale. LoadQtTranslations keeps
 * at most one qtbase catalogue installed, tracked in a guarded pointer. Each call removes the
 * previous catalogue before trying the next one.
 */
#include "components/language/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// Primary language ids (the low ten bits of a locale id), Qt's language names and each
// language's name in its own tongue, as a language menu lists it.
struct TPrimaryLanguage {
  unsigned id;
  const char* name;
  const char* nativeName;
};
constexpr TPrimaryLanguage kPrimaryLanguages[] = {
    {0x04, "zh", "中文"},       {0x05, "cs", "Čeština"},  {0x06, "da", "Dansk"},
    {0x07, "de", "Deutsch"},    {0x09, "en", "English"},  {0x0A, "es", "Español"},
    {0x0B, "fi", "Suomi"},      {0x0C, "fr", "Français"}, {0x0E, "hu", "Magyar"},
    {0x10, "it", "Italiano"},   {0x11, "ja", "日本語"},   {0x12, "ko", "한국어"},
    {0x13, "nl", "Nederlands"}, {0x14, "nb", "Norsk"},    {0x15, "pl", "Polski"},
    {0x16, "pt", "Português"},  {0x19, "ru", "Русский"},  {0x1D, "sv", "Svenska"},
    {0x1F, "tr", "Türkçe"},
};

// The id is read as hexadecimal: "00000407" gives 0x407, and 0x407 & 0x3FF is 0x07, the "de"
// entry. An id that does not parse, or whose primary language is not in the table, gives null.
const TPrimaryLanguage* primaryLanguage(const QString& localeId) {
  bool ok = false;
  const unsigned lcid = localeId.toUInt(&ok, 16);
  if (!ok) return nullptr;
  for (const TPrimaryLanguage& l : kPrimaryLanguages)
    if (l.id == (lcid & 0x3FF)) return &l;
  return nullptr;
}

// A QPointer reads as null once the translator is destroyed, including when the application that
// parents it is destroyed, so the test below never sees a dangling pointer.
QPointer<QTranslator> installed;

}  // namespace

QString QtLanguageOfLocaleId(const QString& localeId) {
  const TPrimaryLanguage* l = primaryLanguage(localeId);
  return l ? QString::fromLatin1(l->name) : QString();
}

QString NativeLanguageName(const QString& localeId) {
  const TPrimaryLanguage* l = primaryLanguage(localeId);
  return l ? QString::fromUtf8(l->nativeName) : QString();
}

QLocale LocaleOfLocaleId(const QString& localeId) {
  const QString language = QtLanguageOfLocaleId(localeId);
  return language.isEmpty() ? QLocale(QLocale::English) : QLocale(language);
}

bool LoadQtTranslations(const QString& localeId) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // The old catalogue goes first, even when the new id has none. Deleting it also resets the
  // guarded pointer to null.
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  const QString language = QtLanguageOfLocaleId(localeId);
  if (language.isEmpty() || language == QLatin1String("en")) return false;
  // Parented to the application, so it lives until the program ends. If the load fails, it is
  // deleted at once and nothing stays installed.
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
