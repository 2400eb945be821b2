// The settings dialog's Time Source and Network pages: how the client gets the time (unicast
// from a list of servers, anycast or multicast), the list with its buttons, and the
// connection it goes out on (LAN or dial-up) with the SOCKS5 proxy.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/language/ASimpleLanguage.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "platform/dialup.h"

using namespace settingsform;

namespace {

// Row colour of the even rows of the time-source list.
const QColor kEvenRowColor(228, 228, 228);

// Rows of the time-source list: the even ones on light grey.
class THostListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Rows are counted from 0, so rows 0, 2, 4 and so on get the grey brush and the odd rows get the
  // palette's base colour.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->backgroundBrush = index.row() % 2 == 0 ? QBrush(kEvenRowColor) : option->palette.base();
  }
};

}  // namespace

void TKVPanelSettingsForm::createSourcePage() {
  SourceGroup = makeGroup(SourceTab, "SourceGroup", "Time Source");
  // All three mode radios join sourceGroup_, which makes unicast, anycast and multicast a single
  // exclusive choice.
  sourceGroup_ = new QButtonGroup(this);
  UnicastBtn = makeRadio(SourceGroup, "UnicastBtn", "Unicast Mode", sourceGroup_);
  HostListLabel = makeLabel(SourceGroup, "HostListLabel", "Query the following time servers:");
  HostList = named(new QTreeWidget(SourceGroup), "HostList");
  HostList->setColumnCount(2);
  HostList->setHeaderLabels({QStringLiteral("Hostname"), QStringLiteral("Protocol")});
  HostList->setRootIsDecorated(false);
  HostList->setItemsExpandable(false);
  HostList->setUniformRowHeights(true);
  // Extended selection lets Remove delete several rows at once, while Move up and Move down act
  // only when exactly one row is selected.
  HostList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  HostList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The rows cannot be edited in place; hosts change only through Add, Remove and the move
  // buttons.
  HostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  HostList->setAllColumnsShowFocus(true);
  HostList->setItemDelegate(new THostListDelegate(HostList));
  HostList->header()->setStretchLastSection(false);
  // The host-name column takes all spare width, and the protocol column stays at a fixed 90
  // pixels.
  HostList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  HostList->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  HostList->header()->resizeSection(1, 90);
  HostUpBtn = makeButton(SourceGroup, "HostUpBtn", "Move up");
  HostDownBtn = makeButton(SourceGroup, "HostDownBtn", "Move down");
  AddHostBtn = makeButton(SourceGroup, "AddHostBtn", "Add");
  RemoveHostBtn = makeButton(SourceGroup, "RemoveHostBtn", "Remove");
  AnycastBtn =
      makeRadio(SourceGroup, "AnycastBtn",
                "Anycast Mode (Send SNTP requests to the multicast address)", sourceGroup_);
  MulticastBtn = makeRadio(SourceGroup, "MulticastBtn",
                           "Multicast Mode (Listen to SNTP server messages on multicast address)",
                           sourceGroup_);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(HostUpBtn);
  buttons->addWidget(HostDownBtn);
  // The stretch pushes Add and Remove to the bottom, apart from the move buttons at the top.
  buttons->addStretch(1);
  buttons->addWidget(AddHostBtn);
  buttons->addWidget(RemoveHostBtn);
  auto* g = new QGridLayout(SourceGroup);
  g->setColumnMinimumWidth(0, kIndent);
  g->addWidget(UnicastBtn, 0, 0, 1, 3);
  g->addWidget(HostListLabel, 1, 1, 1, 2);
  g->addWidget(HostList, 2, 1);
  g->addLayout(buttons, 2, 2);
  g->addWidget(AnycastBtn, 3, 0, 1, 3);
  g->addWidget(MulticastBtn, 4, 0, 1, 3);
  g->setRowStretch(2, 1);
  g->setColumnStretch(1, 1);

  auto* v = new QVBoxLayout(SourceTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SourceGroup);
}

void TKVPanelSettingsForm::createNetworkPage() {
  ConnectionGroup = makeGroup(NetworkTab, "ConnectionGroup", "Connection");
  connectionGroup_ = new QButtonGroup(this);
  QWidget* c = ConnectionGroup;
  LanBtn = makeRadio(c, "LanBtn", "Use local area network connection (LAN)", connectionGroup_);
  DialupBtn = makeRadio(c, "DialupBtn", "Use dial up network connection", connectionGroup_);
  ProfileLabel = makeLabel(c, "ProfileLabel", "Profile:");
  // The combo stays empty until LoadDialupProfiles fills it. Profiles should be loaded before
  // fillSourcePages so the stored profile can be found.
  ProfileCombo = makeCombo(c, "ProfileCombo");
  LoginLabel = makeLabel(c, "LoginLabel", "Login name:");
  LoginEdit = makeEdit(c, "LoginEdit");
  PasswordLabel = makeLabel(c, "PasswordLabel", "Password:");
  PasswordEdit = makeEdit(c, "PasswordEdit", true);
  ConfirmLabel = makeLabel(c, "ConfirmLabel", "Confirm:");
  ConfirmEdit = makeEdit(c, "ConfirmEdit", true);
  ConnectBtn = makeCheck(c, "ConnectBtn", "Connect, if not connected");
  HangupBtn = makeCheck(c, "HangupBtn", "Hang up, when finished");
  auto* g = new QGridLayout(c);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(LanBtn, 0, 0, 1, 5);
  g->addWidget(DialupBtn, 1, 0, 1, 5);
  g->addWidget(ProfileLabel, 2, 1);
  g->addWidget(ProfileCombo, 2, 2, 1, 3);
  g->addWidget(LoginLabel, 3, 1);
  g->addWidget(LoginEdit, 3, 2, 1, 3);
  g->addWidget(PasswordLabel, 4, 1);
  g->addWidget(PasswordEdit, 4, 2);
  g->addWidget(ConfirmLabel, 4, 3);
  g->addWidget(ConfirmEdit, 4, 4);
  g->addWidget(ConnectBtn, 5, 1, 1, 2);
  g->addWidget(HangupBtn, 5, 3, 1, 2);
  g->setColumnStretch(2, 1);
  g->setColumnStretch(4, 1);

  ProxyGroup = makeGroup(NetworkTab, "ProxyGroup", "Proxy");
  QWidget* p = ProxyGroup;
  ProxyBtn = makeCheck(p, "ProxyBtn", "Use SOCKS5 Proxy Server");
  ProxyAddressLabel = makeLabel(p, "ProxyAddressLabel", "IP Address:");
  ProxyAddressEdit = makeEdit(p, "ProxyAddressEdit");
  ProxyPortLabel = makeLabel(p, "ProxyPortLabel", "Port:");
  ProxyPortEdit = makeEdit(p, "ProxyPortEdit");
  // This plain text edit is checked by CheckControls for a port from 1 to 65535 whenever the proxy
  // is ticked.
  ProxyPortEdit->setMaximumWidth(70);
  ProxyLoginLabel = makeLabel(p, "ProxyLoginLabel", "Login name:");
  ProxyLoginEdit = makeEdit(p, "ProxyLoginEdit");
  ProxyPassLabel = makeLabel(p, "ProxyPassLabel", "Password:");
  ProxyPassEdit = makeEdit(p, "ProxyPassEdit", true);
  ProxyConfirmLabel = makeLabel(p, "ProxyConfirmLabel", "Confirm:");
  ProxyConfirmEdit = makeEdit(p, "ProxyConfirmEdit", true);
  auto* pg = new QGridLayout(p);
  pg->setColumnMinimumWidth(0, kIndent);
  pg->setVerticalSpacing(4);
  pg->addWidget(ProxyBtn, 0, 0, 1, 5);
  pg->addWidget(ProxyAddressLabel, 1, 1);
  pg->addWidget(ProxyAddressEdit, 1, 2);
  pg->addWidget(ProxyPortLabel, 1, 3);
  pg->addWidget(ProxyPortEdit, 1, 4);
  pg->addWidget(ProxyLoginLabel, 2, 1);
  pg->addWidget(ProxyLoginEdit, 2, 2, 1, 3);
  pg->addWidget(ProxyPassLabel, 3, 1);
  pg->addWidget(ProxyPassEdit, 3, 2);
  pg->addWidget(ProxyConfirmLabel, 3, 3);
  pg->addWidget(ProxyConfirmEdit, 3, 4);
  pg->setColumnStretch(2, 1);
  pg->setColumnStretch(4, 1);

  auto* v = new QVBoxLayout(NetworkTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(ConnectionGroup);
  v->addWidget(ProxyGroup);
  v->addStretch(1);
}

void TKVPanelSettingsForm::fillSourcePages() {
  const TAKelvaneSettings& s = *Settings;
  const TAKelvaneFlags& f = s.Flags;

  // Time source.
  setRadio(UnicastBtn, !f.test(fClientAnycast) && !f.test(fClientMulticast));
  setRadio(AnycastBtn, f.test(fClientAnycast));
  setRadio(MulticastBtn, f.test(fClientMulticast));
  HostList->clear();
  // Each entry has the form "host=index". For example, "time.host=1" becomes host "time.host" with
  // protocol index 1. Entries without '=' are skipped, and a non-numeric index becomes 0.
  for (const std::string& line : s.HostList) {
    const QString text = fromStd(line);
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) continue;
    int index = 0;
    if (!ReadDecimal(text.mid(eq + 1), index)) index = 0;
    // If sourceProtocol returns null, the row gets no icon and no protocol text but still keeps
    // the index, so it is stored back unchanged.
    const TKelvaneProtocol* p = sourceProtocol(index);
    addHostRow(HostList->topLevelItemCount(), p ? ListImage(p->Image) : QIcon(), text.left(eq),
               p ? QString::fromLatin1(p->Text) : QString(), index);
  }

  // Network.
  setRadio(LanBtn, !f.test(fDialup));
  setRadio(DialupBtn, f.test(fDialup));
  ConnectBtn->setChecked(f.test(fDialupConnect));
  {
    const int i = ProfileCombo->findText(fromStd(s.DialupProfile), Qt::MatchExactly);
    // If the name is not found (-1), the first profile is selected, or -1 when the combo is empty.
    // A match at index 0 also gives 0.
    ProfileCombo->setCurrentIndex(i > 0 ? i : (ProfileCombo->count() > 0 ? 0 : -1));
  }
  LoginEdit->setText(fromStd(s.DialupLogin));
  PasswordEdit->setText(fromStd(s.DialupPassword));
  ConfirmEdit->setText(fromStd(s.DialupPassword));
  HangupBtn->setChecked(f.test(fDialupHangup));
  // The proxy box comes up ticked only if an address is stored as well.
  ProxyBtn->setChecked(f.test(fProxyMode) && !s.ProxyAddr.empty());
  ProxyAddressEdit->setText(fromStd(s.ProxyAddr));
  // A stored port below 1 is shown as 1080, so a cleared proxy reopens with that port.
  ProxyPortEdit->setText(s.ProxyPort < 1 ? QStringLiteral("1080") : QString::number(s.ProxyPort));
  ProxyLoginEdit->setText(fromStd(s.ProxyLogin));
  ProxyPassEdit->setText(fromStd(s.ProxyPassword));
  ProxyConfirmEdit->setText(fromStd(s.ProxyPassword));
}

void TKVPanelSettingsForm::enableSourcePages() {
  // Anycast and multicast are always selectable, whatever else is chosen.
  enable({AnycastBtn, MulticastBtn}, true);

  const bool unicast = UnicastBtn->isChecked();
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  const int rows = HostList->topLevelItemCount();
  enable({HostListLabel, HostList, AddHostBtn}, unicast);
  enable({RemoveHostBtn}, unicast && !selected.isEmpty());
  // one is the row of the single selected item, or -1 when the selection holds zero or several
  // rows. For example, with 3 rows and row 2 selected, Up is enabled and Down is not.
  const int one = selected.size() == 1 ? HostList->indexOfTopLevelItem(selected.first()) : -1;
  enable({HostUpBtn}, unicast && one > 0);
  enable({HostDownBtn}, unicast && one >= 0 && one < rows - 1);

  // Dial-up needs at least one profile and unicast mode.
  const bool dialupPossible = ProfileCombo->count() > 0 && unicast;
  DialupBtn->setEnabled(dialupPossible);
  // A dial-up choice that cannot stand falls back to the LAN, so one connection is chosen.
  if (!dialupPossible && DialupBtn->isChecked()) {
    setRadio(DialupBtn, false);
    setRadio(LanBtn, true);
  }
  enable({ProfileLabel, ProfileCombo, LoginLabel, LoginEdit, PasswordLabel, PasswordEdit,
          ConfirmLabel, ConfirmEdit, ConnectBtn, HangupBtn},
         DialupBtn->isChecked());
  ProxyBtn->setEnabled(unicast);
  // Leaving unicast unticks the proxy, so storeSourcePages clears the proxy fields on save.
  if (!unicast) ProxyBtn->setChecked(false);
  enable({ProxyAddressLabel, ProxyAddressEdit, ProxyPortLabel, ProxyPortEdit, ProxyLoginLabel,
          ProxyLoginEdit, ProxyPassLabel, ProxyPassEdit, ProxyConfirmLabel, ProxyConfirmEdit},
         ProxyBtn->isChecked());
}

// Flags set here rely on storeToSettings having reset them first. The host list is rewritten in
// the "host=index" form that fillSourcePages parses. For example, a row "ntp.host" with role 3 is
// written as "ntp.host=3".
void TKVPanelSettingsForm::storeSourcePages() {
  TAKelvaneSettings& s = *Settings;
  TAKelvaneFlags& f = s.Flags;

  // Time source.
  f.set(fClientAnycast, AnycastBtn->isChecked());
  f.set(fClientMulticast, MulticastBtn->isChecked());
  s.HostList.clear();
  for (int i = 0; i < HostList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = HostList->topLevelItem(i);
    s.HostList.push_back(toStd(item->text(0)) + "=" +
                         std::to_string(item->data(0, kProtocolRole).toInt()));
  }

  // Dial-up: an unchecked choice keeps the stored profile, login and password.
  if (DialupBtn->isChecked() && ProfileCombo->currentIndex() >= 0) {
    f.set(fDialup);
    s.DialupProfile = toStd(ProfileCombo->currentText());
    s.DialupLogin = toStd(LoginEdit->text());
    s.DialupPassword = toStd(PasswordEdit->text());
    // Connect and hang-up are stored only together with dial-up; otherwise the reset leaves them
    // off.
    f.set(fDialupConnect, ConnectBtn->isChecked());
    f.set(fDialupHangup, HangupBtn->isChecked());
  }

  // Proxy.
  if (!ProxyBtn->isChecked() || ProxyAddressEdit->text().isEmpty()) {
    s.ProxyAddr.clear();
    s.ProxyLogin.clear();
    s.ProxyPassword.clear();
    s.ProxyPort = 0;
  } else {
    f.set(fProxyMode);
    s.ProxyAddr = toStd(ProxyAddressEdit->text());
    int port = 0;
    // An unparseable port is stored as 0, which fillSourcePages shows again as 1080.
    s.ProxyPort = ReadDecimal(ProxyPortEdit->text(), port) ? port : 0;
    s.ProxyLogin = toStd(ProxyLoginEdit->text());
    s.ProxyPassword = toStd(ProxyPassEdit->text());
  }
}

void TKVPanelSettingsForm::LoadDialupProfiles() {
  ProfileCombo->clear();
  // The dial-up layer's phone book: none where pppd is not installed.
  for (const std::string& name : platform::dialup::openBackend()->profiles())
    ProfileCombo->addItem(QString::fromStdString(name));
  // The first profile is selected, or -1 when the combo is empty, which keeps dial-up disabled in
  // enableSourcePages.
  ProfileCombo->setCurrentIndex(ProfileCombo->count() > 0 ? 0 : -1);
}

// The protocol index is kept on column 0 under kProtocolRole, and that is what storeSourcePages
// writes back. The column-1 text is only for display.
void TKVPanelSettingsForm::addHostRow(int at, const QIcon& icon, const QString& host,
                                      const QString& protocol, int index) {
  auto* item = new QTreeWidgetItem;
  item->setIcon(0, icon);
  item->setText(0, host);
  item->setText(1, protocol);
  item->setData(0, kProtocolRole, index);
  HostList->insertTopLevelItem(at, item);
}

// Nothing changes when the callback is unset or when it returns false.
void TKVPanelSettingsForm::AddHostBtnClick() {
  if (!OnSelectHosts) return;
  QList<TKVChosenHost> chosen;
  if (!OnSelectHosts(Language->FileName(), chosen)) return;
  AddHosts(chosen);
}

// A host is skipped when a row already has the same name and protocol text, compared without case.
// For example, "Time.Host"/"SNTP" matches "time.host"/"sntp". Rows are added as the loop goes, so
// duplicates within one batch are caught too.
void TKVPanelSettingsForm::AddHosts(const QList<TKVChosenHost>& hosts) {
  for (const TKVChosenHost& h : hosts) {
    bool listed = false;
    for (int i = 0; i < HostList->topLevelItemCount() && !listed; ++i) {
      const QTreeWidgetItem* row = HostList->topLevelItem(i);
      listed = row->text(0).compare(h.HostName, Qt::CaseInsensitive) == 0 &&
               row->text(1).compare(h.ProtocolText, Qt::CaseInsensitive) == 0;
    }
    if (!listed)
      addHostRow(HostList->topLevelItemCount(), h.Icon, h.HostName, h.ProtocolText,
                 h.ProtocolIndex);
  }
  // EditChanged is called even when every chosen host was already listed.
  EditChanged(AddHostBtn);
}

void TKVPanelSettingsForm::RemoveHostBtnClick() {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  if (selected.isEmpty()) return;
  // Deleting a QTreeWidgetItem removes it from the tree.
  for (QTreeWidgetItem* item : selected) delete item;
  EditChanged(RemoveHostBtn);
}

void TKVPanelSettingsForm::moveHostRow(int delta) {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  if (selected.size() != 1) return;
  const int i = HostList->indexOfTopLevelItem(selected.first());
  // A move beyond either end returns with no change. For example, row 0 with delta -1 gives to =
  // -1.
  const int to = i + delta;
  if (i < 0 || to < 0 || to >= HostList->topLevelItemCount()) return;
  // The row is taken out and reinserted, then selected again and focused, so repeated clicks keep
  // moving the same host.
  QTreeWidgetItem* item = HostList->takeTopLevelItem(i);
  HostList->insertTopLevelItem(to, item);
  HostList->clearSelection();
  HostList->setCurrentItem(item);
  item->setSelected(true);
  HostList->setFocus();
  EditChanged(delta < 0 ? HostUpBtn : HostDownBtn);
}

void TKVPanelSettingsForm::HostUpBtnClick() {
  moveHostRow(-1);
}

void TKVPanelSettingsForm::HostDownBtnClick() {
  moveHostRow(1);
}

// A selection change goes through EditChanged in the same way as the list's buttons.
void TKVPanelSettingsForm::HostListSelectItem() {
  EditChanged(HostList);
}
