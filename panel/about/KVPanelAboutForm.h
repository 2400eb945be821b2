#pragma once
// The About box: the program's name, versions and copyright from its version information, the
// maker's web and mail links and a picture that opens the web site. It also holds the switch
// of the service's debug mode: a double click on the box with Shift and Ctrl held toggles the
// settings key's DWORD "DebugLevel" (1, or no value), and "Debug Mode!" shows while it is on.
//
// How a panel uses it: make one at start, and before each showing give its language component
// the main window's language file, then exec().
#include <QDialog>
#include <QLabel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "panel/about/ABannerCaption.h"
#include "panel/about/ALinkLabel.h"
#include "panel/common/CheckedHook.h"
#include "platform/core/localtext.h"

class QFrame;
class QPushButton;
class QScrollArea;
class QUrl;
class TASimpleLanguage;
class TAStringTable;
class TAVersionInfoLabel;

// The maker's mail address behind the About box's mail link.
inline constexpr const char* MakerMailAddress = "info@kelvane.org";

class TKVPanelAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TKVPanelAboutForm(QWidget* owner = nullptr);
  ~TKVPanelAboutForm() override;

  // Shows the stored debug mode (the value is only read). A value of another type is off,
  // said in Notes and on stderr.
  void FormCreate();
  std::vector<platform::LocalText> Notes;
  // Toggles the debug mode when both Shift and Ctrl are held; a write the settings key refuses
  // changes nothing and is said in a box with the hive's reason.
  void FormDblClick(Qt::KeyboardModifiers modifiers);

  // Opens the web site and the mail link; tests put their own in. A link nothing could open
  // is said so in a box on this one (LinkFailed).
  TCheckedHook<QUrl> OpenUrl;
  void LinkFailed(const QUrl& url);

  // Controls, top to bottom. All but the debug line and OK are on a page that scrolls.
  QScrollArea* AboutScroll = nullptr;
  TALinkLabel* AboutImage = nullptr;
  TABannerCaption* BannerLabel = nullptr;
  QFrame* Bevel = nullptr;
  TAVersionInfoLabel* InfoLabel1 = nullptr;  // product name
  QLabel* ProductVersionLabel = nullptr;
  TAVersionInfoLabel* InfoLabel2 = nullptr;  // product version
  QLabel* FileVersionLabel = nullptr;
  TAVersionInfoLabel* InfoLabel4 = nullptr;  // file version
  TAVersionInfoLabel* InfoLabel5 = nullptr;  // copyright
  QLabel* RightsLabel = nullptr;
  QLabel* ContactLabel = nullptr;
  TALinkLabel* WebLink = nullptr;
  TALinkLabel* MailLink = nullptr;
  QLabel* DebugLabel = nullptr;
  QPushButton* OkBtn = nullptr;
  TASimpleLanguage* Language = nullptr;
  TAStringTable* StringTable = nullptr;  // the messages, replaced by a language file

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The controls, a group each, top to bottom; the page is what scrolls.
  QWidget* createPage();
  void createPicture(QWidget* page);
  void createVersionLines(QWidget* page);
  void createContactLinks(QWidget* page);
  void createBottomLine();  // the debug line and OK
  // Opens a link through OpenUrl; one nothing could open is said (LinkFailed).
  bool openLink(const QUrl& url);
  void placeControls();
  void showError(const QString& text);  // a box on this one
  void debugToggleFailed(const std::string& why);
};
