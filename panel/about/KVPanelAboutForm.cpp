#include "panel/about/KVPanelAboutForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "components/controls/AVersionInfoLabel.h"
#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/common/FocusInView.h"
#include "panel/common/ProductWebsite.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "settings/gui/NamedObject.h"
#include "settings/gui/ScreenFit.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 389;
constexpr int kPictureHeight = 140;
// The part above the OK button's line.
constexpr int kPageHeight = 345;

// A caption that keeps its size fitted to its (translated) text.
QLabel* caption(QWidget* parent, const char* name, const char* text, int x, int y) {
  auto* l = named(new QLabel(QString::fromLatin1(text), parent), name);
  l->setTextFormat(Qt::PlainText);
  l->setProperty("AutoSize", true);
  // The box is white in every skin: its captions keep the dialog's own text colour.
  l->move(x, y);
  l->adjustSize();
  return l;
}

TAVersionInfoLabel* versionLabel(QWidget* parent, const char* name, TAVersionInfoType type, int x,
                                 int y) {
  auto* l = named(new TAVersionInfoLabel(parent), name);
  l->setTextFormat(Qt::PlainText);
  l->SetType(type);
  l->move(x, y);
  l->setFixedWidth(kWidth - x - 16);
  return l;
}

// The picture across the top: a clock face on a sky-blue band with the product's name.
QPixmap aboutPicture() {
  QPixmap pm(kWidth, kPictureHeight);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, kPictureHeight);
  sky.setColorAt(0, QColor(20, 52, 92));
  sky.setColorAt(1, QColor(58, 122, 184));
  p.fillRect(pm.rect(), sky);

  const QPointF centre(78, 70);
  const double r = 48;
  p.setPen(QPen(QColor(230, 238, 246), 3));
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawEllipse(centre, r, r);
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    const double inner = i % 3 == 0 ? r - 10 : r - 6;
    p.setPen(QPen(QColor(230, 238, 246), i % 3 == 0 ? 3 : 1.5));
    p.drawLine(QPointF(centre.x() + std::sin(a) * inner, centre.y() - std::cos(a) * inner),
               QPointF(centre.x() + std::sin(a) * (r - 2), centre.y() - std::cos(a) * (r - 2)));
  }
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, QPointF(centre.x() + 22, centre.y() - 14));
  p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, QPointF(centre.x() - 6, centre.y() - 36));
  p.setPen(QPen(QColor(255, 196, 64), 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, QPointF(centre.x() + 30, centre.y() + 26));

  QFont title(QStringLiteral("Arial"));
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(150, 28, 240, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kelvane"));
  return pm;
}

// The debug level as stored; a value of another type counts as off, with its line in notes.
int readDebugLevel(const platform::Registry& reg, std::vector<platform::LocalText>& notes) {
  return reg.readIntegerOrNote("DebugLevel", notes).value_or(0);
}

}  // namespace

TKVPanelAboutForm::TKVPanelAboutForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("KVPanelAboutForm"));
  setWindowTitle(QStringLiteral("About"));
  KeepFocusInView(this);
  TContextMenuKeys::Install();
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(kWidth, kHeight);
  // White whatever the skin says of other windows.
  setStyleSheet(QStringLiteral("QDialog#KVPanelAboutForm { background: white; }"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  QWidget* page = createPage();
  createPicture(page);
  createVersionLines(page);
  createContactLinks(page);
  createBottomLine();

  StringTable = named(new TAStringTable(this), "StringTable");
  StringTable->SetStrings(
      {QStringLiteral("WEBSITE_FAILED=The web site could not be opened: no web browser was found."),
       QStringLiteral("MAIL_FAILED=The mail could not be started: no mail program was found."),
       QStringLiteral("DEBUG_FAILED=The debug mode could not be changed:")});
  Language = named(new TASimpleLanguage(this), "Language");
  FormCreate();
  placeControls();
}

QWidget* TKVPanelAboutForm::createPage() {
  // Everything but the OK button (and the debug line beside it) scrolls where the window is
  // smaller than designed.
  AboutScroll = named(new QScrollArea(this), "AboutScroll");
  AboutScroll->setFrameShape(QFrame::NoFrame);
  // Without a frame it shows no focus: Tab goes to the links inside it instead.
  AboutScroll->setFocusPolicy(Qt::NoFocus);
  AboutScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  AboutScroll->viewport()->setAutoFillBackground(false);
  auto* page = named(new QWidget, "AboutPage");
  page->setFixedSize(kWidth, kPageHeight);
  page->setAutoFillBackground(false);
  AboutScroll->setWidget(page);
  return page;
}

bool TKVPanelAboutForm::openLink(const QUrl& url) {
  if (OpenUrl && OpenUrl(url)) return true;
  LinkFailed(url);
  return false;
}

void TKVPanelAboutForm::createPicture(QWidget* page) {
  AboutImage = named(new TALinkLabel(QString::fromLatin1(ProductWebsite), page), "AboutImage");
  AboutImage->setPixmap(aboutPicture());
  AboutImage->setMargin(0);
  AboutImage->setGeometry(0, 0, kWidth, kPictureHeight);
  AboutImage->OpenUrl = [this](const QUrl& url) { return openLink(url); };
  // The picture opens what the web link below opens: for the mouse, not one more Tab stop.
  AboutImage->setFocusPolicy(Qt::NoFocus);
  // The banner's subtitle stands apart from the picture, so that the language file translates it.
  BannerLabel =
      named(new TABannerCaption(QStringLiteral("Time synchronization"), AboutImage), "BannerLabel");
  BannerLabel->setGeometry(152, 78, 240, 24);

  Bevel = named(new QFrame(page), "Bevel");
  Bevel->setFrameShape(QFrame::HLine);
  Bevel->setFrameShadow(QFrame::Sunken);
  SetSkinDataName(Bevel, "bevel");
  Bevel->setGeometry(0, kPictureHeight, kWidth, 2);
}

void TKVPanelAboutForm::createVersionLines(QWidget* page) {
  InfoLabel1 = versionLabel(page, "InfoLabel1", vitProductName, 24, 156);
  QFont bold(QStringLiteral("Arial"));
  bold.setPointSize(10);
  bold.setBold(true);
  InfoLabel1->setFont(bold);
  InfoLabel1->adjustSize();
  InfoLabel1->setFixedWidth(kWidth - 40);

  ProductVersionLabel = caption(page, "ProductVersionLabel", "Product Version:", 24, 188);
  InfoLabel2 = versionLabel(page, "InfoLabel2", vitProductVersion, 140, 188);
  FileVersionLabel = caption(page, "FileVersionLabel", "File Version:", 24, 208);
  InfoLabel4 = versionLabel(page, "InfoLabel4", vitFileVersion, 140, 208);
  InfoLabel5 = versionLabel(page, "InfoLabel5", vitCopyright, 24, 240);
  RightsLabel = caption(page, "RightsLabel", "All Rights Reserved", 24, 260);
}

void TKVPanelAboutForm::createContactLinks(QWidget* page) {
  ContactLabel = caption(page, "ContactLabel", "Contact:", 24, 292);
  WebLink = named(new TALinkLabel(QString::fromLatin1(ProductWebsite), page), "WebLink");
  WebLink->setText(QUrl(QString::fromLatin1(ProductWebsite)).host());
  MailLink =
      named(new TALinkLabel(QStringLiteral("mailto:") + QLatin1String(MakerMailAddress), page),
            "MailLink");
  MailLink->setText(QString::fromLatin1(MakerMailAddress));
  int y = 292;
  for (TALinkLabel* link : {WebLink, MailLink}) {
    QFont f = link->font();
    f.setUnderline(true);
    link->setFont(f);
    link->setStyleSheet(QStringLiteral("color: #0000c0;"));
    // The text stands where a caption's would; the margin holds the focus frame.
    link->move(140 - link->margin(), y - link->margin());
    link->adjustSize();
    link->OpenUrl = [this](const QUrl& url) { return openLink(url); };
    y += 20;
  }
}

void TKVPanelAboutForm::createBottomLine() {
  DebugLabel = caption(this, "DebugLabel", "Debug Mode!", 24, 350);
  DebugLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  DebugLabel->adjustSize();
  DebugLabel->hide();

  OkBtn = named(new QPushButton(QStringLiteral("OK"), this), "OkBtn");
  SetSkinDataName(OkBtn, "button");
  OkBtn->resize(80, 25);
  // The default button of the box only while it has the focus: Fusion draws a default button
  // as a focused one, and beside a focused link that would be two focus marks. Enter on a
  // link opens it; on OK, where each showing starts, it closes the box.
  // The dialog makes the first button that had the focus its default for good, so the focus
  // moving on takes the mark off again.
  OkBtn->setAutoDefault(true);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now != OkBtn && now->window() == this) OkBtn->setDefault(false);
  });
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TKVPanelAboutForm::LinkFailed(const QUrl& url) {
  // The box belongs to this box, which is shown modally: the keys reach it here.
  const char* key = url.scheme() == QLatin1String("mailto") ? "MAIL_FAILED" : "WEBSITE_FAILED";
  showError(StringTable->Values(QLatin1String(key)));
}

void TKVPanelAboutForm::showError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void TKVPanelAboutForm::placeControls() {
  // The bottom line keeps the OK button and the debug mode in view; the page scrolls above.
  const int bottom = height() - (kHeight - kPageHeight);
  AboutScroll->setGeometry(0, 0, width(), std::max(0, bottom));
  DebugLabel->move(24, bottom + 5);
  OkBtn->move(width() - 100, height() - 40);
}

void TKVPanelAboutForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placeControls();
}

void TKVPanelAboutForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    FitToScreen(this, QSize(kWidth, kHeight), QSize(220, kHeight - kPageHeight + 60),
                QSize(kWidth, kHeight));
    // Each showing starts on OK, the links a Tab away: a blind Enter closes the box.
    OkBtn->setFocus(Qt::OtherFocusReason);
  }
  QDialog::showEvent(event);
}

TKVPanelAboutForm::~TKVPanelAboutForm() = default;

void TKVPanelAboutForm::FormCreate() {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(SettingsKey)) return;
  Notes.clear();
  DebugLabel->setVisible(readDebugLevel(reg, Notes) > 0);
  for (const auto& note : Notes) std::fprintf(stderr, "KelvaneCfg: %s\n", note.text.c_str());
}

void TKVPanelAboutForm::FormDblClick(Qt::KeyboardModifiers modifiers) {
  if (!(modifiers & Qt::ShiftModifier) || !(modifiers & Qt::ControlModifier)) return;
  platform::Registry reg(platform::Hive::LocalMachine);
  // No settings key (no installation) is nothing to toggle; one that may not be written is said.
  if (!reg.openKey(SettingsKey, false)) {
    if (!reg.failure().empty()) debugToggleFailed(reg.failure());
    return;
  }
  bool on;
  try {
    std::vector<platform::LocalText> notes;  // said when the box was shown
    if (readDebugLevel(reg, notes) <= 0) {
      reg.writeInteger("DebugLevel", 1);
      on = true;
    } else {
      on = !reg.deleteValue("DebugLevel");
      if (on && !reg.failure().empty()) {
        debugToggleFailed(reg.failure());
        return;
      }
    }
  } catch (const std::exception& e) {
    // The write was refused: the label keeps showing what is stored.
    debugToggleFailed(e.what());
    return;
  }
  DebugLabel->setVisible(on);
}

void TKVPanelAboutForm::debugToggleFailed(const std::string& why) {
  showError(StringTable->Values(QStringLiteral("DEBUG_FAILED")) + u' ' +
            QString::fromStdString(why));
}

void TKVPanelAboutForm::mouseDoubleClickEvent(QMouseEvent* event) {
  FormDblClick(event->modifiers());
  QDialog::mouseDoubleClickEvent(event);
}
