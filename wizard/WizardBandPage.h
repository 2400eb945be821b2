#pragma once
// A wizard page under a heading band, as the pages between the first and the last are: a
// white band across the top with the page's title, a line on what it asks and its picture at
// the right, and a rule below it.
#include <QString>
#include <QWidget>

#include "wizard/WizardImages.h"

class TWizardBandPage : public QWidget {
 public:
  // name: the page's object name, ending in "Tab"; the band's title and description are named
  // after it ("NetworkTab": "NetworkTitle", "NetworkDescription").
  TWizardBandPage(const char* name, const QString& heading, const QString& description,
                  TWizardPicture picture);

  // What the page is called, in the band and as the page's caption.
  const QString Heading;
};
