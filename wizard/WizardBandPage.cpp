/*
 * Builds a page topped by a white band holding a bold title, an indented description and a
 * 55-pixel picture at the right, with a sunken rule under it; the two labels take object names
 * built from the page's name.
 */
#include "wizard/WizardBandPage.h"

#include <QFrame>
#include <QLabel>

#include "wizard/WizardLayout.h"

TWizardBandPage::TWizardBandPage(const char* name, const QString& heading,
                                 const QString& description, TWizardPicture picture)
    : Heading(heading) {
  setObjectName(QLatin1String(name));
  setAutoFillBackground(true);
  QString base = QLatin1String(name);
  base.chop(3);  // "NetworkTab" -> "Network"

  auto* band = new QWidget(this);
  band->setGeometry(0, 0, kWizardClientWidth, kWizardBandHeight);
  band->setAutoFillBackground(true);
  // The white and black go on the band's palette only, so the rest of the page keeps its own
  // colours.
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  band->setPalette(pal);

  QLabel* title = MakeWizardLabel(band, "", heading, QRect(16, 9, 400, 16), false);
  title->setObjectName(base + QLatin1String("Title"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* desc = MakeWizardLabel(band, "", description, QRect(32, 28, 390, 28));
  desc->setObjectName(base + QLatin1String("Description"));

  auto* image = new QLabel(band);
  // The picture sits 2 pixels below the top and ends 6 pixels short of the right edge.
  image->setGeometry(kWizardClientWidth - 55 - 6, 2, 55, 55);
  image->setPixmap(WizardPagePicture(picture));

  auto* line = new QFrame(this);
  // The rule starts where the band ends, taking the two pixels just below it.
  line->setGeometry(0, kWizardBandHeight, kWizardClientWidth, 2);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
}
