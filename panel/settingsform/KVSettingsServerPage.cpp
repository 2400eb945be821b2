// The settings dialog's Server Mode page: its controls, the rules that enable them, and how
// they are filled and stored.
#include "panel/settingsform/KVSettingsServerPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <optional>
#include <tuple>

#include "panel/settingsform/SettingsFormControls.h"
#include "platform/core/dottedaddress.h"
#include "settings/ServerChoice.h"

using namespace settingsform;

// The three button groups make each row of radio buttons exclusive on its own. The page parents
// them, so they are freed with it.
TKVSettingsServerPage::TKVSettingsServerPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ServerTab"));
  ServerGroup = makeGroup(this, "ServerGroup", "Server Mode");
  QWidget* s = ServerGroup;
  timeModeGroup_ = new QButtonGroup(this);
  daytimeModeGroup_ = new QButtonGroup(this);
  daytimeZoneGroup_ = new QButtonGroup(this);
  ServerBtn = makeCheck(s, "ServerBtn", "Enable Server Mode");
  ServerSntpBtn = makeCheck(s, "ServerSntpBtn", "Simple Network Time Protocol (RFC2030)");
  ServerMulticastBtn = makeCheck(s, "ServerMulticastBtn", "Send time to multicast address every");
  // The multicast interval runs from 10 to 100000, in the seconds named by the label beside it.
  ServerMulticastEdit = makeSpin(s, "ServerMulticastEdit", 10, 100000, 10);
  ServerMulticastEdit->setMinimumWidth(75);
  ServerMulticastUnitLabel = makeLabel(s, "ServerMulticastUnitLabel", "sec.");
  ServerTimeBtn = makeCheck(s, "ServerTimeBtn", "Time Protocol (RFC868)");
  ServerTimeModeLabel = makeLabel(s, "ServerTimeModeLabel", "Socket mode:");
  ServerTimeTcpBtn = makeRadio(s, "ServerTimeTcpBtn", "TCP", timeModeGroup_);
  ServerTimeUdpBtn = makeRadio(s, "ServerTimeUdpBtn", "UDP", timeModeGroup_);
  ServerTimeBothBtn = makeRadio(s, "ServerTimeBothBtn", "TCP and UDP", timeModeGroup_);
  ServerDaytimeBtn = makeCheck(s, "ServerDaytimeBtn", "Daytime Protocol (RFC867)");
  ServerDaytimeModeLabel = makeLabel(s, "ServerDaytimeModeLabel", "Socket mode:");
  ServerDaytimeTcpBtn = makeRadio(s, "ServerDaytimeTcpBtn", "TCP", daytimeModeGroup_);
  ServerDaytimeUdpBtn = makeRadio(s, "ServerDaytimeUdpBtn", "UDP", daytimeModeGroup_);
  ServerDaytimeBothBtn = makeRadio(s, "ServerDaytimeBothBtn", "TCP and UDP", daytimeModeGroup_);
  // A protocol is stored only with a socket mode: ticked without one, it serves both rather
  // than being dropped in silence at the save.
  for (auto [protocol, group, both] :
       {std::tuple{ServerTimeBtn, timeModeGroup_, ServerTimeBothBtn},
        std::tuple{ServerDaytimeBtn, daytimeModeGroup_, ServerDaytimeBothBtn}})
    connect(protocol, &QAbstractButton::toggled, this, [group = group, both = both](bool on) {
      // Load passes false to all three mode radios when a protocol's TCP and UDP flags are both
      // clear. Ticking that protocol with none checked then checks TCP and UDP, while unticking it
      // leaves the mode as it is.
      if (on && !group->checkedButton()) both->setChecked(true);
    });
  ServerDaytimeAdjustLabel = makeLabel(s, "ServerDaytimeAdjustLabel", "Time adjustment:");
  ServerDaytimeUtcBtn = makeRadio(s, "ServerDaytimeUtcBtn", "Universal Time", daytimeZoneGroup_);
  ServerDaytimeLocalBtn = makeRadio(s, "ServerDaytimeLocalBtn", "Local time", daytimeZoneGroup_);
  ServerAddressLabel = makeLabel(s, "ServerAddressLabel", "IP address:");
  ServerAddressCombo = makeCombo(s, "ServerAddressCombo");
  ServerAddressCombo->setMinimumWidth(180);

  // The captions in front of a row of radio buttons keep a gap to the first of them, and the
  // address's caption one to its box (the row packs them tight).
  for (QLabel* l : {ServerTimeModeLabel, ServerDaytimeModeLabel, ServerDaytimeAdjustLabel})
    l->setContentsMargins(0, 0, 10, 0);
  ServerAddressLabel->setContentsMargins(0, 0, 8, 0);

  // Column 0 holds the Server Mode box, column 1 the protocol boxes and the address row, and
  // column 2 the options under each protocol. That is why both indent columns are kIndent wide.
  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(ServerBtn, 0, 0, 1, 3);
  g->addWidget(ServerSntpBtn, 1, 1, 1, 2);
  g->addLayout(row({ServerMulticastBtn, ServerMulticastEdit, ServerMulticastUnitLabel}), 2, 2);
  g->addWidget(ServerTimeBtn, 3, 1, 1, 2);
  g->addLayout(row({ServerTimeModeLabel, ServerTimeTcpBtn, ServerTimeUdpBtn, ServerTimeBothBtn}), 4,
               2);
  g->addWidget(ServerDaytimeBtn, 5, 1, 1, 2);
  g->addLayout(
      row({ServerDaytimeModeLabel, ServerDaytimeTcpBtn, ServerDaytimeUdpBtn, ServerDaytimeBothBtn}),
      6, 2);
  g->addLayout(row({ServerDaytimeAdjustLabel, ServerDaytimeUtcBtn, ServerDaytimeLocalBtn}), 7, 2);
  g->addLayout(row({ServerAddressLabel, ServerAddressCombo}), 8, 1, 1, 2);
  g->setColumnStretch(2, 1);
  g->setRowStretch(9, 1);

  // Word wrap lets a long notice break into lines instead of widening the page. The label starts
  // hidden until ShowNotice gives it text.
  NoticeLabel = named(new QLabel(this), "ServerNoticeLabel");
  NoticeLabel->setWordWrap(true);
  NoticeLabel->hide();

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(ServerGroup);
}

// SetAddresses must run before this, because showStoredAddress looks for the stored address among
// the combo's rows and appends its own row after them. The copy in stored_ is what Store hands to
// StoreBroadcastChoice.
void TKVSettingsServerPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  stored_ = s;
  ServerBtn->setChecked(f.test(fServerMode));
  ServerSntpBtn->setChecked(f.test(fServerSntp));
  ServerMulticastBtn->setChecked(BroadcastChosen(s));
  showStoredValue(ServerMulticastEdit, s.MulticastInterval);
  {
    // The two flags pick the radio: TCP only checks TCP, UDP only checks UDP, both check TCP and
    // UDP, and neither turns the protocol off.
    const bool t = f.test(fServerTimeTcp), u = f.test(fServerTimeUdp);
    ServerTimeBtn->setChecked(t || u);
    setRadio(ServerTimeTcpBtn, t && !u);
    setRadio(ServerTimeUdpBtn, u && !t);
    setRadio(ServerTimeBothBtn, t && u);
  }
  {
    const bool t = f.test(fServerDaytimeTcp), u = f.test(fServerDaytimeUdp);
    ServerDaytimeBtn->setChecked(t || u);
    setRadio(ServerDaytimeTcpBtn, t && !u);
    setRadio(ServerDaytimeUdpBtn, u && !t);
    setRadio(ServerDaytimeBothBtn, t && u);
  }
  setRadio(ServerDaytimeUtcBtn, !f.test(fServerDaytimeLcl));
  setRadio(ServerDaytimeLocalBtn, f.test(fServerDaytimeLcl));
  showStoredAddress(s.ServerAddr);
}

// Row 0 is the all-addresses row, chosen for an empty stored address. Otherwise rows from 1 on are
// compared by their parsed s_addr rather than by their text.
void TKVSettingsServerPage::showStoredAddress(const std::string& stored) {
  // Addresses are compared as the service reads them (platform/core/dottedaddress.h).
  StoredAddressProblem.clear();
  shownAddress_ = stored;
  int row = 0;
  if (!stored.empty()) {
    const std::optional<in_addr> address = platform::ParseDottedAddress(stored);
    // -1 means not yet found. A stored text that does not parse skips the search entirely and goes
    // straight to its own row.
    row = -1;
    for (int i = 1; address && i < ServerAddressCombo->count() && row < 0; ++i) {
      const auto local = platform::ParseDottedAddress(toStd(ServerAddressCombo->itemText(i)));
      if (local && local->s_addr == address->s_addr) row = i;
    }
    if (row < 0) {
      const uint32_t host = address ? ntohl(address->s_addr) : 0;
      const bool none = !address || host == INADDR_BROADCAST || IN_MULTICAST(host);
      if (none) StoredAddressProblem = fromStd(stored);
      // Every %s in the caption is replaced by the stored text as it was stored.
      ServerAddressCombo->addItem(QString(none ? NoAddressText : NotLocalText)
                                      .replace(QLatin1String("%s"), fromStd(stored)));
      row = ServerAddressCombo->count() - 1;
    }
  }
  // Remembered so that Store can tell whether the user moved off the row Load chose.
  shownAddressRow_ = row;
  ServerAddressCombo->setCurrentIndex(row);
}

void TKVSettingsServerPage::ShowNotice(const QString& text) {
  NoticeLabel->setText(text);
  NoticeLabel->setVisible(!text.isEmpty());
}

// ServerBtn is enabled each time, whatever the rest shows. The interval needs server mode, SNTP
// and the multicast box, which is one condition more than the multicast box itself needs.
void TKVSettingsServerPage::UpdateEnabled() {
  const bool server = ServerBtn->isChecked();
  enable({ServerBtn}, true);
  enable({ServerSntpBtn, ServerTimeBtn, ServerDaytimeBtn, ServerAddressLabel, ServerAddressCombo},
         server);
  enable({ServerMulticastBtn}, server && ServerSntpBtn->isChecked());
  enable({ServerMulticastEdit, ServerMulticastUnitLabel},
         server && ServerSntpBtn->isChecked() && ServerMulticastBtn->isChecked());
  enable({ServerTimeModeLabel, ServerTimeTcpBtn, ServerTimeUdpBtn, ServerTimeBothBtn},
         server && ServerTimeBtn->isChecked());
  enable({ServerDaytimeModeLabel, ServerDaytimeTcpBtn, ServerDaytimeUdpBtn, ServerDaytimeBothBtn,
          ServerDaytimeAdjustLabel, ServerDaytimeUtcBtn, ServerDaytimeLocalBtn},
         server && ServerDaytimeBtn->isChecked());
}

void TKVSettingsServerPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  // Server mode, by the rule the wizard stores it with too.
  StoreServerModeChoice(s, ServerBtn->isChecked());
  // The broadcast by the rule the wizard keeps it with too: left as shown, it stays as stored,
  // also one stored without the SNTP server (said when the dialog opens).
  const bool sntp = ServerSntpBtn->isChecked();
  // Broadcast counts only with SNTP ticked, whatever the multicast box shows.
  const bool broadcast = sntp && ServerMulticastBtn->isChecked();
  f.set(fServerSntp, sntp);
  StoreBroadcastChoice(f, sntp, broadcast, stored_);
  // The interval is written only for a chosen broadcast; otherwise the one passed in stays.
  if (broadcast) s.MulticastInterval = ServerMulticastEdit->value();
  // A protocol left unticked writes no mode, so both its flags stay clear as they arrived.
  if (ServerTimeBtn->isChecked()) {
    f.set(fServerTimeTcp, ServerTimeTcpBtn->isChecked() || ServerTimeBothBtn->isChecked());
    f.set(fServerTimeUdp, ServerTimeUdpBtn->isChecked() || ServerTimeBothBtn->isChecked());
  }
  if (ServerDaytimeBtn->isChecked()) {
    f.set(fServerDaytimeTcp, ServerDaytimeTcpBtn->isChecked() || ServerDaytimeBothBtn->isChecked());
    f.set(fServerDaytimeUdp, ServerDaytimeUdpBtn->isChecked() || ServerDaytimeBothBtn->isChecked());
  }
  // Written whatever the Daytime box shows, so the zone choice survives with the protocol off.
  f.set(fServerDaytimeLcl, ServerDaytimeLocalBtn->isChecked());
  // Example: the row Load chose stores shownAddress_ unchanged, even an unparsable or non-local
  // one. Row 0 or an empty combo (-1) stores an empty string. Any other row stores its caption,
  // which for the rows SetAddresses gave is the address itself.
  const int row = ServerAddressCombo->currentIndex();
  s.ServerAddr = row == shownAddressRow_ ? shownAddress_
                 : row <= 0              ? std::string()
                                         : toStd(ServerAddressCombo->currentText());
}

// Clearing drops any own row an earlier Load added, so Load has to run again afterwards to show
// the stored address.
void TKVSettingsServerPage::SetAddresses(const QString& allText, const QStringList& addresses) {
  ServerAddressCombo->clear();
  ServerAddressCombo->addItem(allText);
  ServerAddressCombo->addItems(addresses);
}
