/*
 * Wraps every event delivery so that an exception thrown in a handler is caught and shown by
 * ShowException, and the event then counts as unhandled (false) instead of ending the program.
 */
#include "settings/gui/KelvaneApplication.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

TKelvaneApplication::TKelvaneApplication(int& argc, char** argv, const QString& caption)
    : QApplication(argc, argv), caption_(caption) {}

bool TKelvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    // An exception that is not a std::exception has no text to show.
    ShowException(QString());
  }
  return false;
}

void TKelvaneApplication::ShowException(const QString& text) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(text));
  // Without a screen nobody could answer the box, and it would hold the program.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  // ShowException is static, so the caption is taken from the running application when it is of
  // this class, else a fixed title.
  const auto* app = dynamic_cast<TKelvaneApplication*>(QCoreApplication::instance());
  QMessageBox box(QMessageBox::Critical, app ? app->caption_ : QStringLiteral("Kelvane"), text,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
