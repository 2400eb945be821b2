/*
 * Lays out the shared strip page: a picture filling the left strip at full page height, and a bold
 * 16-pixel title to its right, with the heading also kept for the page's caption.
 */
#include "wizard/WizardStripPage.h"

#include <QLabel>

#include "wizard/WizardImages.h"
#include "wizard/WizardLayout.h"

TWizardStripPage::TWizardStripPage(const char* name, const char* titleName, const QString& heading)
    : Heading(heading) {
  setObjectName(QLatin1String(name));
  setAutoFillBackground(true);
  auto* picture = new QLabel(this);
  picture->setGeometry(0, 0, kWizardStripWidth, kWizardPagesHeight);
  picture->setPixmap(WizardStripPicture(QSize(kWizardStripWidth, kWizardPagesHeight)));
  picture->setScaledContents(true);
  Title = MakeWizardLabel(
      this, titleName, heading,
      QRect(kWizardStripTextLeft, 14, kWizardClientWidth - kWizardStripWidth - 24, 44));
  QFont f = Title->font();
  f.setBold(true);
  f.setPixelSize(16);
  Title->setFont(f);
}
