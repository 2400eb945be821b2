#pragma once
// The application object of the panel and the wizard. An exception that escapes an event
// handler is reported and the program goes on with the next event, as the class library's
// application object does: on stderr, and in a message box wherever one can be seen.
#include <QApplication>
#include <QString>

class TKelvaneApplication : public QApplication {
 public:
  // caption: the title of the message box that shows an exception.
  TKelvaneApplication(int& argc, char** argv, const QString& caption);
  bool notify(QObject* receiver, QEvent* event) override;
  // Reports an exception's text (empty for one without a text) the way notify does.
  static void ShowException(const QString& text);

 private:
  QString caption_;
};
