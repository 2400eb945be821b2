// The main window's help, keys and About box.
#include "panel/mainwindow/PanelHelp.h"

#include <QAction>
#include <QMenu>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <iterator>

#include "panel/common/PanelTexts.h"
#include "panel/common/ProductWebsite.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/mainwindow/KelvanePanelServiceControl.h"

namespace {

// The help keywords of the settings dialog's nine pages, in page order.
const char* const kSettingsPageKeywords[] = {"GeneralSettings", "TrayClock",       "TimeSource",
                                             "Network",         "Synchronization", "Notification",
                                             "EventLog",        "EMail",           "ServerMode"};

// The page a dialog shows, as it publishes it.
int activePage(const QWidget* form) {
  bool ok = false;
  const int page = form->property("ActivePageIndex").toInt(&ok);
  return ok ? page : 0;
}

}  // namespace

TPanelHelp::TPanelHelp(TPanelHelpWindow window, const QString& helpFile)
    : w_(std::move(window)), helpFile_(helpFile) {}

QString TPanelHelp::HelpKeyword() const {
  QString keyword = QStringLiteral("MainWindow");
  if (w_.SettingsForm && w_.SettingsForm->isVisible()) {
    const int page = activePage(w_.SettingsForm);
    if (page >= 0 && page < int(std::size(kSettingsPageKeywords)))
      keyword = QString::fromLatin1(kSettingsPageKeywords[page]);
  }
  if (w_.HostForm && w_.HostForm->isVisible())
    keyword = activePage(w_.HostForm) == 0 ? QStringLiteral("SelectServer")
                                           : QStringLiteral("TestServer");
  return keyword;
}

bool TPanelHelp::AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F1) {
    showHelp(HelpKeyword());
    return true;
  }
  if (!(modifiers & Qt::ControlModifier)) return false;
  switch (key) {
    case Qt::Key_S:
      w_.OptionBtnClick();
      return true;
    case Qt::Key_U:
      w_.ServiceControl->UpdateBtnClick();
      return true;
    case Qt::Key_A:
      w_.ServiceControl->SyncItemClick();
      return true;
    case Qt::Key_M:
      w_.CloseBtnClick();
      return true;
    default:
      return false;
  }
}

void TPanelHelp::showHelp(const QString& keyword) {
  if (!w_.OpenUrl) return;
  // Help pages that were not installed open nothing either: the user is told so too.
  if (helpFile_.isEmpty()) {
    w_.ShowMessage(w_.Text("HELP_MISSING"), CommandTitle(w_.HelpMenu->title()), true);
    return;
  }
  QUrl url = QUrl::fromLocalFile(helpFile_);
  if (!keyword.isEmpty()) url.setFragment(keyword);
  // Without a web browser nothing opens: the user is told, not left waiting.
  if (!w_.OpenUrl(url))
    w_.ShowMessage(w_.Text("HELP_FAILED"), CommandTitle(w_.HelpMenu->title()), true);
}

void TPanelHelp::HelpTopicItemClick() {
  showHelp(QString());
}

void TPanelHelp::HelpSearchItemClick() {
  // The pages' keyword index stands in for a search with an empty keyword.
  showHelp(QStringLiteral("index"));
}

void TPanelHelp::HelpWebsiteItemClick() {
  if (!w_.OpenUrl) return;
  // As with the help: without a web browser the user is told, not left waiting.
  if (!w_.OpenUrl(QUrl(QString::fromLatin1(ProductWebsite))))
    w_.ShowMessage(w_.Text("WEBSITE_FAILED"), CommandTitle(w_.HelpWebsiteItem->text()), true);
}

void TPanelHelp::AboutItemClick() {
  if (w_.AboutBoxAvailable()) w_.AboutBoxRequested();
}
