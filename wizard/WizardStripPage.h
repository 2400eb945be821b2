#pragma once
// A wizard page of the picture strip, as the first and the last page are: the strip down its
// left side and the page's title beside it, in large bold letters.
#include <QString>
#include <QWidget>

class QLabel;

class TWizardStripPage : public QWidget {
 public:
  // name: the page's object name; titleName: its title's, which a language file addresses.
  TWizardStripPage(const char* name, const char* titleName, const QString& heading);

  // What the page is called, in the title and as the page's caption.
  const QString Heading;
  QLabel* Title = nullptr;
};
