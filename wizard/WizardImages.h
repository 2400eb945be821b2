#pragma once
// The wizard's pictures, drawn rather than shipped: the strip beside the welcome and final
// texts, the picture of each page's heading band, the small pictures of the server list and
// the window icon.
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

// The picture strip of the welcome and final pages.
QPixmap WizardStripPicture(QSize size);

enum TWizardPicture { wpNetwork, wpSource, wpHost, wpTray, wpServer };
// A heading band's picture, 55 x 55.
QPixmap WizardPagePicture(TWizardPicture picture);

// The server list's pictures: 0 sorted ascending, 1 sorted descending, 2 SNTP, 3 Time,
// 4 Daytime, 5 NIST.
QList<QIcon> WizardListImages();

QIcon WizardWindowIcon();
