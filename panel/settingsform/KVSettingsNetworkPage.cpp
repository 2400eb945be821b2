// The settings dialog's Network page: its controls, the rules that enable them, how they are
// filled and stored.
#include "panel/settingsform/KVSettingsNetworkPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>

#include "panel/settingsform/SettingsFormControls.h"
#include "platform/core/portnumber.h"
#include "platform/core/texttrim.h"
#include "settings/NetworkChoice.h"
#include "settings/gui/DialupProfiles.h"

using namespace settingsform;

// Builds the connection group (LAN or dial-up with its profile, log-on and connect options), the
// proxy group and a hidden notice above them. No signals are connected here; enabling is left to
// UpdateEnabled.
TKVSettingsNetworkPage::TKVSettingsNetworkPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NetworkTab"));
  ConnectionGroup = makeGroup(this, "ConnectionGroup", "Connection");
  connectionGroup_ = new QButtonGroup(this);
  QWidget* c = ConnectionGroup;
  // Both radios share connectionGroup_, so choosing one clears the other.
  LanBtn = makeRadio(c, "LanBtn", "Use local area network connection (LAN)", connectionGroup_);
  DialupBtn = makeRadio(c, "DialupBtn", "Use dial up network connection", connectionGroup_);
  ProfileLabel = makeLabel(c, "ProfileLabel", "Profile:");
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
  placeLoginRows(g, 3, LoginLabel, LoginEdit, PasswordLabel, PasswordEdit, ConfirmLabel,
                 ConfirmEdit);
  // The connect and hang-up boxes share row 5, each spanning two columns.
  g->addWidget(ConnectBtn, 5, 1, 1, 2);
  g->addWidget(HangupBtn, 5, 3, 1, 2);
  g->setColumnStretch(2, 1);
  g->setColumnStretch(4, 1);

  ProxyGroup = makeGroup(this, "ProxyGroup", "Proxy");
  QWidget* p = ProxyGroup;
  ProxyBtn = makeCheck(p, "ProxyBtn", "Use SOCKS5 Proxy Server");
  ProxyAddressLabel = makeLabel(p, "ProxyAddressLabel", "IP Address:");
  ProxyAddressEdit = makeEdit(p, "ProxyAddressEdit");
  ProxyPortLabel = makeLabel(p, "ProxyPortLabel", "Port:");
  ProxyPortEdit = makeEdit(p, "ProxyPortEdit");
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
  placeLoginRows(pg, 2, ProxyLoginLabel, ProxyLoginEdit, ProxyPassLabel, ProxyPassEdit,
                 ProxyConfirmLabel, ProxyConfirmEdit);
  pg->setColumnStretch(2, 1);
  pg->setColumnStretch(4, 1);

  NoticeLabel = named(new QLabel(this), "NetworkNoticeLabel");
  NoticeLabel->setWordWrap(true);
  NoticeLabel->hide();

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(ConnectionGroup);
  v->addWidget(ProxyGroup);
  v->addStretch(1);
}

// Fills the controls from the flags and values. The dial-up profile is chosen through
// ChooseStoredProfile, whose result becomes MissingProfile.
void TKVSettingsNetworkPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  setRadio(LanBtn, !f.test(fDialup));
  setRadio(DialupBtn, f.test(fDialup));
  ConnectBtn->setChecked(f.test(fDialupConnect));
  // Passes the stored profile name together with whether dial-up is in use, and keeps what the
  // call returns in MissingProfile.
  MissingProfile = ChooseStoredProfile(ProfileCombo, fromStd(s.DialupProfile), f.test(fDialup));
  LoginEdit->setText(fromStd(s.DialupLogin));
  PasswordEdit->setText(fromStd(s.DialupPassword));
  ConfirmEdit->setText(fromStd(s.DialupPassword));
  HangupBtn->setChecked(f.test(fDialupHangup));
  // A stored proxy mode without an address shows unticked. keptProxyMode_ remembers it, so Store
  // can set the flag again while the box stays unticked.
  ProxyBtn->setChecked(f.test(fProxyMode) && !s.ProxyAddr.empty());
  keptProxyMode_ = f.test(fProxyMode) && s.ProxyAddr.empty();
  ProxyAddressEdit->setText(fromStd(s.ProxyAddr));
  // A stored port below 1 shows 1080, the usual SOCKS port, instead of 0 or a negative number.
  ProxyPortEdit->setText(s.ProxyPort < 1 ? QStringLiteral("1080") : QString::number(s.ProxyPort));
  ProxyLoginEdit->setText(fromStd(s.ProxyLogin));
  ProxyPassEdit->setText(fromStd(s.ProxyPassword));
  ProxyConfirmEdit->setText(fromStd(s.ProxyPassword));
}

// Empty text hides the notice again.
void TKVSettingsNetworkPage::ShowNotice(const QString& text) {
  NoticeLabel->setText(text);
  NoticeLabel->setVisible(!text.isEmpty());
}

void TKVSettingsNetworkPage::UpdateEnabled(TKelvaneTimeSource source) {
  // The connection and the proxy are unicast's. With another source they are not offered, and
  // keep what they show for a return to unicast: their choice stays as stored meanwhile. The
  // connection reads as it does in the wizard.
  OfferConnection(LanBtn, DialupBtn, ProfileCombo, source,
                  {ProfileLabel, ProfileCombo, LoginLabel, LoginEdit, PasswordLabel, PasswordEdit,
                   ConfirmLabel, ConfirmEdit, ConnectBtn, HangupBtn});
  // The proxy checkbox follows ProxyPossible. Its fields need both that and the tick, so a box
  // left ticked under another source still leaves them disabled.
  ProxyBtn->setEnabled(ProxyPossible(source));
  enable({ProxyAddressLabel, ProxyAddressEdit, ProxyPortLabel, ProxyPortEdit, ProxyLoginLabel,
          ProxyLoginEdit, ProxyPassLabel, ProxyPassEdit, ProxyConfirmLabel, ProxyConfirmEdit},
         ProxyPossible(source) && ProxyBtn->isChecked());
}

// Requires the radio to be enabled, so a dial-up choice kept for a return to unicast does not
// count while another source disables it.
bool TKVSettingsNetworkPage::DialupChosen() const {
  return DialupBtn->isEnabled() && DialupBtn->isChecked();
}

bool TKVSettingsNetworkPage::ProxyChosen() const {
  return ProxyBtn->isEnabled() && ProxyBtn->isChecked();
}

// Trimmed like the SMTP server. Store uses this, so an address of blanks only counts as no
// address.
QString TKVSettingsNetworkPage::ProxyAddress() const {
  return platform::TrimBlanks(ProxyAddressEdit->text());
}

// The connection and proxy choices go to StoreConnectionChoice and StoreProxyChoice together with
// the source, each as an optional that is empty when nothing is chosen.
void TKVSettingsNetworkPage::Store(TAKelvaneSettings& s, TKelvaneTimeSource source) const {
  // Dial-up, by the rule the wizard stores it with too.
  std::optional<TKelvaneDialupChoice> dialup;
  // Dial-up with no profile selected (index -1, for example with an empty list) is passed on as no
  // dial-up choice.
  if (DialupBtn->isChecked() && ProfileCombo->currentIndex() >= 0)
    dialup = TKelvaneDialupChoice{toStd(ProfileCombo->currentText()), toStd(LoginEdit->text()),
                                  toStd(PasswordEdit->text()), ConnectBtn->isChecked(),
                                  HangupBtn->isChecked()};
  StoreConnectionChoice(s, source, dialup);

  // Proxy, by the same rule. Blanks round the address are no part of it: the service would
  // look them up. A proxy without an address is no proxy; the form has refused a port that is
  // none.
  const QString proxyAddress = ProxyAddress();
  std::optional<TKelvaneProxyChoice> proxy;
  if (ProxyBtn->isChecked() && !proxyAddress.isEmpty()) {
    // A port that cannot be read falls back to the port already in s.
    const auto port = platform::ParsePortNumber(toStd(ProxyPortEdit->text()));
    proxy = TKelvaneProxyChoice{toStd(proxyAddress), port ? *port : s.ProxyPort,
                                toStd(ProxyLoginEdit->text()), toStd(ProxyPassEdit->text())};
  }
  StoreProxyChoice(s, source, proxy);
  // Puts back a proxy mode that was stored without an address and that Load showed unticked. It
  // runs after StoreProxyChoice, so nothing that call does to the flag survives it.
  if (keptProxyMode_ && !ProxyBtn->isChecked()) s.Flags.set(fProxyMode);
}
