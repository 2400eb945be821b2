// The settings dialog's checks and save: what is refused before anything is stored, what a
// save writes as the settings model reads it back, and that options turned on and off store
// the values the user saw.
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

// An error mail turned on, from the sender given, to the recipients given.
void MailFrom(TKVPanelSettingsForm& f, const QString& from,
              const QString& to = QStringLiteral("ops@example.org")) {
  f.NotificationTab->ErrorEmailBtn->setChecked(true);
  f.NotificationTab->ErrorEmailEdit->setText(to);
  f.EmailTab->SmtpFromEdit->setText(from);
}

// The proxy turned on or off with its address and, where given, its port as typed.
void Proxy(TKVPanelSettingsForm& f, bool on, const QString& address,
           const QString& port = QString()) {
  f.NetworkTab->ProxyBtn->setChecked(on);
  f.NetworkTab->ProxyAddressEdit->setText(address);
  if (!port.isNull()) f.NetworkTab->ProxyPortEdit->setText(port);
}

// The periodic schedule turned on, once a day at the time typed or every so often.
void Daily(TKVPanelSettingsForm& f, bool daily, const QString& time) {
  f.GeneralTab->SchedulePeriodicBtn->setChecked(true);
  (daily ? f.GeneralTab->ScheduleDailyBtn : f.GeneralTab->ScheduleIntervalBtn)->setChecked(true);
  f.GeneralTab->ScheduleDailyEdit->setText(time);
}

TEST(SettingsFormSave, ChecksRefuseBadValues) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  TAKelvaneSettings base;
  base.HostList = {"a.example=0"};
  base.SmtpServer = "mail.example.org";
  using F = TKVPanelSettingsForm;
  struct Case {
    const char* what;
    std::function<void(F&)> setup;
    const char* key;  // nullptr: saves
    // Where the focus goes once the message is read: the control that is wrong or missing.
    std::function<QWidget*(F&)> focus = nullptr;
  };
  const Case cases[] = {
      {"dial-up passwords differ",
       [](F& f) {
         f.NetworkTab->DialupBtn->setChecked(true);
         f.NetworkTab->PasswordEdit->setText("one");
         f.NetworkTab->ConfirmEdit->setText("two");
       },
       "SAVE_PASSDIFFERENT", [](F& f) { return f.NetworkTab->PasswordEdit; }},
      {"dial-up passwords differ in case",
       [](F& f) {
         f.NetworkTab->DialupBtn->setChecked(true);
         f.NetworkTab->PasswordEdit->setText("Secret");
         f.NetworkTab->ConfirmEdit->setText("secret");
       },
       "SAVE_PASSDIFFERENT"},
      {"dial-up off, passwords differ",
       [](F& f) {
         f.NetworkTab->LanBtn->setChecked(true);
         f.NetworkTab->PasswordEdit->setText("one");
         f.NetworkTab->ConfirmEdit->setText("two");
       },
       nullptr},
      {"proxy passwords differ",
       [](F& f) {
         f.NetworkTab->ProxyBtn->setChecked(true);
         f.NetworkTab->ProxyAddressEdit->setText("10.0.0.1");
         f.NetworkTab->ProxyPassEdit->setText("one");
         f.NetworkTab->ProxyConfirmEdit->setText("two");
       },
       "SAVE_PROXYPASSDIFFERENT", [](F& f) { return f.NetworkTab->ProxyPassEdit; }},
      {"proxy off, passwords differ",
       [](F& f) {
         f.NetworkTab->ProxyBtn->setChecked(false);
         f.NetworkTab->ProxyPassEdit->setText("one");
       },
       nullptr},
      // The proxy's address and port as typed are checked: an address no proxy can have,
      // a port outside 1..65535.
      {"proxy address out of range", [](F& f) { Proxy(f, true, "999.1.1.1"); }, "SAVE_PROXYADDRESS",
       [](F& f) { return f.NetworkTab->ProxyAddressEdit; }},
      {"proxy address of three numbers", [](F& f) { Proxy(f, true, "10.0.1"); },
       "SAVE_PROXYADDRESS"},
      {"proxy address with a blank", [](F& f) { Proxy(f, true, "proxy example"); },
       "SAVE_PROXYADDRESS"},
      {"proxy port too big", [](F& f) { Proxy(f, true, "10.0.0.1", "99999"); }, "SAVE_PROXYPORT",
       [](F& f) { return f.NetworkTab->ProxyPortEdit; }},
      {"proxy port not a number", [](F& f) { Proxy(f, true, "socks.example.org", "socks"); },
       "SAVE_PROXYPORT"},
      // A proxy turned on needs its address, whatever the port says.
      {"proxy on without an address", [](F& f) { Proxy(f, true, "", "abc"); }, "SAVE_PROXYADDRESS"},
      {"proxy on with a blank address", [](F& f) { Proxy(f, true, "   ", "1080"); },
       "SAVE_PROXYADDRESS"},
      {"proxy by host name and port", [](F& f) { Proxy(f, true, "socks.example.org", "1080"); },
       nullptr},
      // A daily time is stored as typed or refused: never as another time.
      {"daily time 25:10", [](F& f) { Daily(f, true, "25:10"); }, "SAVE_SCHEDULETIME",
       [](F& f) { return f.GeneralTab->ScheduleDailyEdit; }},
      {"daily time 08:75", [](F& f) { Daily(f, true, "08:75"); }, "SAVE_SCHEDULETIME"},
      {"daily time without its minutes", [](F& f) { Daily(f, true, "08:"); }, "SAVE_SCHEDULETIME"},
      {"daily time left blank", [](F& f) { Daily(f, true, ""); }, "SAVE_SCHEDULETIME"},
      {"daily time 23:59", [](F& f) { Daily(f, true, "23:59"); }, nullptr},
      {"daily time 7:05", [](F& f) { Daily(f, true, "7:05"); }, nullptr},
      {"interval chosen, daily time as typed", [](F& f) { Daily(f, false, "25:10"); }, nullptr},
      {"proxy off, address as typed", [](F& f) { Proxy(f, false, "999.1.1.1", "99999"); }, nullptr},
      {"SMTP passwords differ",
       [](F& f) {
         f.EmailTab->SmtpLoginBtn->setChecked(true);
         f.EmailTab->SmtpPasswordEdit->setText("one");
         f.EmailTab->SmtpConfirmEdit->setText("");
       },
       "SAVE_SMTPPASSDIFFERENT", [](F& f) { return f.EmailTab->SmtpPasswordEdit; }},
      {"SMTP login off, passwords differ",
       [](F& f) {
         f.EmailTab->SmtpLoginBtn->setChecked(false);
         f.EmailTab->SmtpPasswordEdit->setText("other");
       },
       nullptr},
      {"success mail without SMTP server, empty address",
       [](F& f) {
         f.NotificationTab->SuccessEmailBtn->setChecked(true);
         f.NotificationTab->SuccessEmailEdit->clear();
         f.EmailTab->SmtpServerEdit->clear();
       },
       "SAVE_SMTPREQUIRED"},
      {"error mail without SMTP server",
       [](F& f) {
         f.NotificationTab->ErrorEmailBtn->setChecked(true);
         f.NotificationTab->ErrorEmailEdit->setText("ops@example.org");
         f.EmailTab->SmtpServerEdit->clear();
       },
       "SAVE_SMTPREQUIRED", [](F& f) { return f.EmailTab->SmtpServerEdit; }},
      // Blanks round the server are dropped when it is stored; blanks alone are no server.
      {"error mail to a blank SMTP server",
       [](F& f) {
         MailFrom(f, "kelvane@example.org");
         f.EmailTab->SmtpServerEdit->setText("   ");
       },
       "SAVE_SMTPREQUIRED", [](F& f) { return f.EmailTab->SmtpServerEdit; }},
      // A port the service cannot connect to, whether or not mail is on.
      {"SMTP port 0", [](F& f) { f.EmailTab->SmtpPortEdit->setText("0"); }, "SAVE_SMTPPORT",
       [](F& f) { return f.EmailTab->SmtpPortEdit; }},
      {"SMTP port 70000", [](F& f) { f.EmailTab->SmtpPortEdit->setText("70000"); }, "SAVE_SMTPPORT",
       [](F& f) { return f.EmailTab->SmtpPortEdit; }},
      {"SMTP port -25", [](F& f) { f.EmailTab->SmtpPortEdit->setText("-25"); }, "SAVE_SMTPPORT",
       [](F& f) { return f.EmailTab->SmtpPortEdit; }},
      // A text that is no port is refused as well, never stored as the default port.
      {"SMTP port with a blank after it", [](F& f) { f.EmailTab->SmtpPortEdit->setText("587 "); },
       "SAVE_SMTPPORT", [](F& f) { return f.EmailTab->SmtpPortEdit; }},
      {"SMTP port 587x", [](F& f) { f.EmailTab->SmtpPortEdit->setText("587x"); }, "SAVE_SMTPPORT"},
      {"SMTP port 5 87", [](F& f) { f.EmailTab->SmtpPortEdit->setText("5 87"); }, "SAVE_SMTPPORT"},
      {"SMTP port beyond 32 bits", [](F& f) { f.EmailTab->SmtpPortEdit->setText("99999999999"); },
       "SAVE_SMTPPORT"},
      {"SMTP port in hexadecimal", [](F& f) { f.EmailTab->SmtpPortEdit->setText("0x24b"); },
       "SAVE_SMTPPORT"},
      {"SMTP port in full-width digits",
       [](F& f) { f.EmailTab->SmtpPortEdit->setText(QString::fromUtf8("５８７")); },
       "SAVE_SMTPPORT"},
      {"SMTP port left empty", [](F& f) { f.EmailTab->SmtpPortEdit->clear(); }, "SAVE_SMTPPORT"},
      // A server typed is a host name or an address the lookup finds as meant.
      {"SMTP server with a port",
       [](F& f) { f.EmailTab->SmtpServerEdit->setText("mail.example.test:587"); },
       "SAVE_SMTPSERVER", [](F& f) { return f.EmailTab->SmtpServerEdit; }},
      {"SMTP server with a blank inside",
       [](F& f) { f.EmailTab->SmtpServerEdit->setText("mail example.test"); }, "SAVE_SMTPSERVER"},
      {"SMTP server as a URL",
       [](F& f) { f.EmailTab->SmtpServerEdit->setText("smtp://mail.example.test"); },
       "SAVE_SMTPSERVER"},
      {"SMTP server in brackets", [](F& f) { f.EmailTab->SmtpServerEdit->setText("[::1]"); },
       "SAVE_SMTPSERVER"},
      {"SMTP server 127.0.0.256", [](F& f) { f.EmailTab->SmtpServerEdit->setText("127.0.0.256"); },
       "SAVE_SMTPSERVER"},
      {"SMTP server with a no-break space",
       [](F& f) { f.EmailTab->SmtpServerEdit->setText(QString::fromUtf8("mail.example.test ")); },
       "SAVE_SMTPSERVER"},
      {"SMTP server 127.0.0.5", [](F& f) { f.EmailTab->SmtpServerEdit->setText("127.0.0.5"); },
       nullptr},
      {"anycast without a server",
       [](F& f) {
         f.SourceTab->HostList->clear();
         f.SourceTab->AnycastBtn->setChecked(true);
       },
       nullptr},
      {"SMTP port 1", [](F& f) { f.EmailTab->SmtpPortEdit->setText("1"); }, nullptr},
      {"SMTP port 65535", [](F& f) { f.EmailTab->SmtpPortEdit->setText("65535"); }, nullptr},
      // A ticked choice without the part it needs is refused, never stored off in silence.
      {"error mail without an address", [](F& f) { MailFrom(f, "kelvane@example.org", ""); },
       "SAVE_MAILREQUIRED", [](F& f) { return f.NotificationTab->ErrorEmailEdit; }},
      {"success mail to commas only",
       [](F& f) {
         MailFrom(f, "kelvane@example.org");
         f.NotificationTab->SuccessEmailBtn->setChecked(true);
         f.NotificationTab->SuccessEmailEdit->setText(" , ,");
       },
       "SAVE_MAILREQUIRED", [](F& f) { return f.NotificationTab->SuccessEmailEdit; }},
      {"success sound without a file",
       [](F& f) {
         f.NotificationTab->SuccessSoundBtn->setChecked(true);
         f.NotificationTab->SuccessSoundEdit->clear();
       },
       "SAVE_SOUNDREQUIRED", [](F& f) { return f.NotificationTab->SuccessSoundEdit; }},
      {"error sound with a blank file name",
       [](F& f) {
         f.NotificationTab->ErrorSoundBtn->setChecked(true);
         f.NotificationTab->ErrorSoundEdit->setText("  ");
       },
       "SAVE_SOUNDREQUIRED", [](F& f) { return f.NotificationTab->ErrorSoundEdit; }},
      {"sound ticked and off again, no file",
       [](F& f) {
         f.NotificationTab->SuccessSoundBtn->setChecked(true);
         f.NotificationTab->SuccessSoundEdit->clear();
         f.NotificationTab->SuccessSoundBtn->setChecked(false);
       },
       nullptr},
      {"server mode without a protocol",
       [](F& f) {
         f.ServerTab->ServerBtn->setChecked(true);
         for (QAbstractButton* b : {f.ServerTab->ServerSntpBtn, f.ServerTab->ServerTimeBtn,
                                    f.ServerTab->ServerDaytimeBtn})
           b->setChecked(false);
       },
       "SAVE_SERVERPROTOCOL", [](F& f) { return f.ServerTab->ServerSntpBtn; }},
      {"server mode with the Daytime protocol only",
       [](F& f) {
         f.ServerTab->ServerBtn->setChecked(true);
         f.ServerTab->ServerSntpBtn->setChecked(false);
         f.ServerTab->ServerDaytimeBtn->setChecked(true);
       },
       nullptr},
      {"server mode ticked and off again, no protocol",
       [](F& f) {
         f.ServerTab->ServerBtn->setChecked(true);
         f.ServerTab->ServerSntpBtn->setChecked(false);
         f.ServerTab->ServerBtn->setChecked(false);
       },
       nullptr},
      {"mail with SMTP server", [](F& f) { MailFrom(f, "kelvane@example.org"); }, nullptr},
      // The addresses are read as the service reads them when it mails.
      {"mail to addresses as users type them",
       [](F& f) {
         MailFrom(f, "Zeitdienst <kelvane@example.org>",
                  "ops@example.org, Boss <boss@example.org>");
       },
       nullptr},
      {"recipients separated by a semicolon",
       [](F& f) {
         f.NotificationTab->SuccessEmailBtn->setChecked(true);
         f.NotificationTab->SuccessEmailEdit->setText("ops@example.org; boss@example.org");
       },
       "SAVE_MAILADDRESS", [](F& f) { return f.NotificationTab->SuccessEmailEdit; }},
      {"a sender that is no address", [](F& f) { MailFrom(f, "Zeitdienst"); }, "SAVE_MAILADDRESS",
       [](F& f) { return f.EmailTab->SmtpFromEdit; }},
      // The service's rule for the originator: exactly one mailbox.
      {"an empty sender", [](F& f) { MailFrom(f, ""); }, "SAVE_MAILADDRESS"},
      {"a blank sender", [](F& f) { MailFrom(f, "   "); }, "SAVE_MAILADDRESS"},
      {"the empty reverse path as sender", [](F& f) { MailFrom(f, "<>"); }, "SAVE_MAILADDRESS"},
      {"two senders", [](F& f) { MailFrom(f, "a@example.org, b@example.org"); },
       "SAVE_MAILADDRESS"},
      {"mail off, addresses as typed",
       [](F& f) {
         f.NotificationTab->SuccessEmailBtn->setChecked(false);
         f.NotificationTab->ErrorEmailBtn->setChecked(false);
         f.NotificationTab->SuccessEmailEdit->setText("not an address");
       },
       nullptr},
      // The first failing check is the one reported.
      {"dial-up and SMTP both wrong",
       [](F& f) {
         f.NetworkTab->DialupBtn->setChecked(true);
         f.NetworkTab->PasswordEdit->setText("one");
         f.EmailTab->SmtpLoginBtn->setChecked(true);
         f.EmailTab->SmtpPasswordEdit->setText("x");
       },
       "SAVE_PASSDIFFERENT"},
  };
  for (const Case& c : cases) {
    fx.store(base);
    TKVPanelSettingsForm& f = fx.show();
    c.setup(f);
    ASSERT_TRUE(f.ApplyBtn->isEnabled()) << c.what;
    const int savesBefore = fx.saves;
    const std::string hostsBefore = fx.settings.HostList.front();
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto box = answerBox(&f, QMessageBox::Ok, &text, &icon);
    const bool stored = f.ApplyBtnClick();
    pump();
    if (c.key) {
      EXPECT_FALSE(stored) << c.what;
      EXPECT_TRUE(box->seen()) << c.what;
      EXPECT_EQ(text, builtIn(c.key)) << c.what;
      EXPECT_FALSE(text.isEmpty()) << c.what << ": " << c.key << " has no built-in text";
      if (c.focus) {
        QWidget* wrong = c.focus(f);
        EXPECT_EQ(f.focusWidget(), wrong) << c.what;
        EXPECT_TRUE(f.PageControl->currentWidget()->isAncestorOf(wrong)) << c.what;
      }
      EXPECT_EQ(icon, QMessageBox::Warning) << c.what;
      EXPECT_EQ(fx.saves, savesBefore) << c.what;
      EXPECT_TRUE(f.ApplyBtn->isEnabled()) << c.what;
      // Nothing of the dialog reached the settings.
      TAKelvaneSettings stored2;
      stored2.Load();
      EXPECT_EQ(stored2.SmtpServer, "mail.example.org") << c.what;
      EXPECT_EQ(fx.settings.HostList.front(), hostsBefore) << c.what;
    } else {
      EXPECT_TRUE(stored) << c.what;
      EXPECT_FALSE(box->seen()) << c.what;
      EXPECT_EQ(fx.saves, savesBefore + 1) << c.what;
      EXPECT_FALSE(f.ApplyBtn->isEnabled()) << c.what;
    }
  }
}

// A ticked sound names a file the player can play: one that is not there, or is a folder, is
// refused on OK with the focus on its name, in the words Play says it with.
// OK refuses a sound that cannot play, in a box titled as the save; Play says the same in a
// box titled as the play.
TEST(SettingsFormSave, ASoundThatCannotPlayIsRefusedOnOkAndSaidByPlay) {
  Fixture fx;
  const QString dir = QString::fromStdString(fx.stage.dir());
  const QString wav = dir + QStringLiteral("/chime.wav");
  {
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  using F = TKVPanelSettingsForm;
  const struct {
    const char* what;
    bool success;  // the success sound, else the error sound
    QString file;
    const char* key;  // nullptr: saves
  } cases[] = {
      {"success sound missing", true, dir + "/gone.wav", "SOUND_MISSING"},
      {"error sound missing", false, dir + "/gone.wav", "SOUND_MISSING"},
      {"success sound a folder", true, dir, "SOUND_NOTAFILE"},
      {"error sound a device", false, QStringLiteral("/dev/null"), "SOUND_NOTAFILE"},
      {"success sound there", true, wav, nullptr},
      {"error sound there", false, wav, nullptr},
  };
  TAKelvaneSettings base;
  base.HostList = {"a.example=0"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx.store(base);
    F& f = fx.show();
    QCheckBox* box =
        c.success ? f.NotificationTab->SuccessSoundBtn : f.NotificationTab->ErrorSoundBtn;
    QLineEdit* edit =
        c.success ? f.NotificationTab->SuccessSoundEdit : f.NotificationTab->ErrorSoundEdit;
    box->setChecked(true);
    edit->setText(c.file);
    const QString said = c.key ? FormatText(builtIn(c.key), {c.file}) : QString();
    {
      QString text, title;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      auto answer = answerBox(&f, QMessageBox::Ok, &text, &icon, &title);
      const int savesBefore = fx.saves;
      EXPECT_EQ(f.ApplyBtnClick(), c.key == nullptr);
      pump();
      EXPECT_EQ(answer->seen(), c.key != nullptr);
      EXPECT_EQ(fx.saves, savesBefore + (c.key ? 0 : 1));
      if (c.key) {
        EXPECT_EQ(text, said);
        EXPECT_EQ(title, builtIn("SAVE_CAPTION"));  // the save refused it
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(f.focusWidget(), edit);
      }
    }
    // Play says what the player answers, the same way, with the focus on the name.
    QString played;
    f.OnPlaySound = [&](const QString& file) -> const char* {
      played = file;
      return c.key;
    };
    f.HelpBtn->setFocus();
    QString text, title;
    auto answer = answerBox(&f, QMessageBox::Ok, &text, nullptr, &title);
    (c.success ? f.NotificationTab->SuccessPlayBtn : f.NotificationTab->ErrorPlayBtn)->click();
    pump();
    EXPECT_EQ(played, c.file);
    EXPECT_EQ(answer->seen(), c.key != nullptr);
    if (c.key) {
      EXPECT_EQ(text, said);
      // Titled with the act that failed, as the button names it: nothing was to be saved.
      EXPECT_EQ(title, "Play");
      EXPECT_EQ(f.focusWidget(), edit);
    }
    f.hide();
  }
}

// Unicast asks the listed servers: OK without one is refused, as the wizard refuses its
// finish, and says why; anycast needs none.
TEST(SettingsFormSave, UnicastWithoutAServerIsRefused) {
  Fixture fx;
  TAKelvaneSettings base;
  base.HostList = {"a.example=0"};
  fx.store(base);
  TKVPanelSettingsForm& f = fx.show();
  f.SourceTab->HostList->setCurrentItem(f.SourceTab->HostList->topLevelItem(0));
  f.SourceTab->RemoveHostBtnClick();
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  QString text;
  auto box = answerBox(&f, QMessageBox::Ok, &text);
  f.OkBtn->click();
  pump();
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(text, builtIn("SAVE_NOSERVER"));
  EXPECT_EQ(f.focusWidget(), f.SourceTab->AddHostBtn);
  EXPECT_EQ(fx.saves, 0);
  f.SourceTab->AnycastBtn->setChecked(true);
  f.OkBtn->click();
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(fx.saves, 1);
}

// The SMTP server is stored as the service looks it up: without blanks round it.
TEST(SettingsFormSave, SmtpServerIsStoredWithoutTheBlanksRoundIt) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{" 127.0.0.5", "127.0.0.5"},
               {"127.0.0.5 ", "127.0.0.5"},
               {"\tmail.example.org  ", "mail.example.org"},
               {"   ", ""}};  // no mail on: no server needed
  Fixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TAKelvaneSettings base;
    base.HostList = {"a.example=0"};
    fx.store(base);
    TKVPanelSettingsForm& f = fx.show();
    f.EmailTab->SmtpServerEdit->setText(QString::fromLatin1(c.typed));
    ASSERT_TRUE(f.ApplyBtnClick());
    TAKelvaneSettings r;
    r.Load();
    EXPECT_EQ(r.SmtpServer, c.stored);
  }
}

// Made as small as it goes, the dialog scrolls its page: the control a refused check puts the
// focus on is scrolled into view, wherever the page stood.
TEST(SettingsFormSave, TheRefusedControlIsScrolledIntoView) {
  Fixture fx;
  using F = TKVPanelSettingsForm;
  const struct {
    const char* what;
    std::function<void(F&)> setup;
    std::function<QWidget*(F&)> focus;
  } cases[] = {
      {"error sound without a file",
       [](F& f) {
         f.NotificationTab->ErrorSoundBtn->setChecked(true);
         f.NotificationTab->ErrorSoundEdit->clear();
       },
       [](F& f) { return f.NotificationTab->ErrorSoundEdit; }},
      {"daily time 25:10", [](F& f) { Daily(f, true, "25:10"); },
       [](F& f) { return f.GeneralTab->ScheduleDailyEdit; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAKelvaneSettings base;
    base.HostList = {"a.example=0"};
    fx.store(base);
    TKVPanelSettingsForm& f = fx.show();
    f.resize(f.minimumSize());
    pump();
    ASSERT_TRUE(f.PageScroll->verticalScrollBar()->isVisible());
    f.PageScroll->verticalScrollBar()->setValue(0);
    c.setup(f);
    auto box = answerBox(&f, QMessageBox::Ok);
    ASSERT_FALSE(f.ApplyBtnClick());
    pump();
    QWidget* wrong = c.focus(f);
    ASSERT_EQ(f.focusWidget(), wrong);
    const QRect shown(wrong->mapTo(f.PageScroll->viewport(), QPoint(0, 0)), wrong->size());
    const QRect view = f.PageScroll->viewport()->rect();
    EXPECT_TRUE(shown.top() >= view.top() && shown.bottom() <= view.bottom())
        << "rows " << shown.top() << "-" << shown.bottom() << " of " << view.height();
  }
}

// The proxy's address is stored as the service looks it up: without blanks round it.
TEST(SettingsFormSave, ProxyAddressIsStoredWithoutTheBlanksRoundIt) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{" 10.0.0.1", "10.0.0.1"},
               {"10.0.0.1 ", "10.0.0.1"},
               {"\tsocks.example.org  ", "socks.example.org"}};
  Fixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TAKelvaneSettings base;
    base.HostList = {"a.example=0"};
    fx.store(base);
    TKVPanelSettingsForm& f = fx.show();
    Proxy(f, true, QString::fromLatin1(c.typed), QStringLiteral("1080"));
    ASSERT_TRUE(f.ApplyBtnClick());
    TAKelvaneSettings r;
    r.Load();
    EXPECT_TRUE(r.Flags.test(fProxyMode));
    EXPECT_EQ(r.ProxyAddr, c.stored);
  }
}

// What a save writes is what the settings model reads back.
TEST(SettingsFormSave, ApplyStoresWhatTheModelReadsBack) {
  Fixture fx;
  fx.writePhoneBook({"backup", "isp"});
  TAKelvaneSettings base = fixtureSettings();
  base.Flags.set(fViewToolbar, false);
  base.Flags.set(fViewStatusbar, true);
  fx.store(base);
  TKVPanelSettingsForm& f = fx.show();

  f.GeneralTab->AutoStartBtn->setChecked(false);  // the tray option goes with it
  f.GeneralTab->AutoStartTrayClockBtn->setChecked(true);
  f.SyncTab->SyncMinDiffBtn->setChecked(true);
  f.SyncTab->SyncMinDiffEdit->setValue(3);
  f.SyncTab->SyncMinDiffCombo->setCurrentIndex(1);
  f.SyncTab->SyncMaxDiffEdit->setValue(10);
  f.SyncTab->SyncMaxDiffCombo->setCurrentIndex(2);
  f.SyncTab->SyncSuccessiveAlwaysBtn->setChecked(true);
  f.SyncTab->SyncMaxAdjustEdit->setValue(77);
  f.GeneralTab->ScheduleDelayEdit->setValue(5);
  f.GeneralTab->ScheduleDelayCombo->setCurrentIndex(0);
  f.GeneralTab->ScheduleDailyEdit->setText(QStringLiteral("18:45"));
  f.NetworkTab->ProfileCombo->setCurrentIndex(0);
  f.NetworkTab->LoginEdit->setText(QStringLiteral("newlogin"));
  f.NetworkTab->PasswordEdit->setText(QStringLiteral("new-Secret"));
  f.NetworkTab->ConfirmEdit->setText(QStringLiteral("new-Secret"));
  f.NetworkTab->HangupBtn->setChecked(true);
  // A port that is no number is refused by the checks now (ChecksRefuseBadValues).
  f.NetworkTab->ProxyPortEdit->setText(QStringLiteral("1081"));
  f.NotificationTab->WarningEdit->setValue(2);
  f.NotificationTab->WarningCombo->setCurrentIndex(1);
  f.LogTab->DeleteLogBtn->setChecked(true);
  f.LogTab->DeleteLogEdit->setValue(14);
  // A folder of the stage's own: the save makes the log folder it names.
  const std::string logDir = fx.stage.root() + "/var/log/kelvane";
  f.LogTab->LogPathEdit->setText(QString::fromStdString(logDir));
  f.ServerTab->ServerAddressCombo->setCurrentIndex(1);
  f.ServerTab->ServerTimeBothBtn->setChecked(true);
  f.ServerTab->ServerDaytimeUtcBtn->setChecked(true);
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(2);
  f.TrayTab->TrayClockNoBorderBtn->setChecked(true);
  f.TrayTab->TrayClockTransparentBtn->setChecked(true);
  f.EmailTab->SmtpPortEdit->setText(QStringLiteral("587"));
  f.EmailTab->SmtpSubjectEdit->setText(QStringLiteral("Uhr ÄÖÜ"));
  // Move the last row up.
  f.SourceTab->HostList->clearSelection();
  f.SourceTab->HostList->topLevelItem(5)->setSelected(true);
  f.SourceTab->HostUpBtn->click();

  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.saves, 1);
  EXPECT_EQ(fx.trayClockUpdates, 1);  // the tray clock's look changed
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  EXPECT_FALSE(f.TrayClockChanged);

  TAKelvaneSettings r;
  r.Load();
  const TAKelvaneFlags& fl = r.Flags;
  EXPECT_FALSE(fl.test(fAutoStart));
  EXPECT_FALSE(fl.test(fAutoStartTray));
  EXPECT_TRUE(fl.test(fAutoStartTrayClock));
  EXPECT_EQ(r.SyncMinDiff, 3000);
  EXPECT_EQ(r.SyncMaxDiff, 600000);
  EXPECT_TRUE(fl.test(fSyncApprox));
  EXPECT_TRUE(fl.test(fSyncApproxAlways));
  EXPECT_EQ(r.SyncApproxDiff, 1000);  // kept: the "always" choice stores none
  EXPECT_EQ(r.SyncApproxMax, 77);
  EXPECT_TRUE(fl.test(fScheduleStartupDelay));
  EXPECT_EQ(r.ScheduleDelay, 5);
  EXPECT_TRUE(fl.test(fScheduleDaily));
  EXPECT_EQ(r.ScheduleInterval, 90);  // daily: the interval keeps its value
  EXPECT_EQ(int64_t(r.ScheduleTime * platform::kMsPerDay + 0.5), (18 * 60 + 45) * 60000LL);
  // Every line keeps its stored text, also those the service passes over or reads as SNTP.
  EXPECT_EQ(r.HostList, (std::vector<std::string>{"ntp1.example.org=0", "time.example.org=1",
                                                  "day.example.org=4", "odd.example.org=7",
                                                  "bad.example.org=abc", "no-protocol-here"}));
  EXPECT_TRUE(fl.test(fDialup));
  EXPECT_EQ(r.DialupProfile, "backup");
  EXPECT_EQ(r.DialupLogin, "newlogin");
  EXPECT_EQ(r.DialupPassword, "new-Secret");
  EXPECT_TRUE(fl.test(fDialupConnect));
  EXPECT_TRUE(fl.test(fDialupHangup));
  EXPECT_TRUE(fl.test(fProxyMode));
  EXPECT_EQ(r.ProxyPort, 1081);
  EXPECT_EQ(r.ProxyPassword, "proxy-Secret");
  EXPECT_EQ(r.WarningTime, 120);
  EXPECT_EQ(r.MaxDiffTime, 150);  // shown as stored, beyond the arrows' 99
  EXPECT_TRUE(fl.test(fSuccessSound));
  EXPECT_EQ(r.SuccessSound, fixtureSound());
  EXPECT_TRUE(fl.test(fErrorEmail));
  EXPECT_EQ(r.MaxLogTime, 14);
  EXPECT_EQ(r.LogPath, logDir);
  EXPECT_TRUE(fl.test(fLogServerDetail));
  EXPECT_EQ(r.ServerAddr, "192.168.1.10");
  EXPECT_TRUE(fl.test(fServerTimeTcp));
  EXPECT_TRUE(fl.test(fServerTimeUdp));
  EXPECT_FALSE(fl.test(fServerDaytimeLcl));
  EXPECT_EQ(r.MulticastInterval, 120);
  EXPECT_TRUE(fl.test(fTrayEnabled));
  EXPECT_EQ(r.TraySkinID, 0);
  EXPECT_TRUE(fl.test(fTrayNoBorder));
  EXPECT_TRUE(fl.test(fTrayTransparent));
  EXPECT_EQ(r.TrayBorderColor, 0xFF0000);  // kept with "no border"
  EXPECT_EQ(r.TrayTextSize, 14);
  EXPECT_EQ(r.SmtpPort, 587);
  EXPECT_EQ(r.SmtpSubject, "Uhr ÄÖÜ");
  EXPECT_EQ(r.SmtpPassword, "smtp-Secret");
  // The view options are kept as they were.
  EXPECT_TRUE(fl.test(fViewMenu));
  EXPECT_FALSE(fl.test(fViewToolbar));
  EXPECT_TRUE(fl.test(fViewStatusbar));
  EXPECT_TRUE(fl.test(fViewLocalTime));
  EXPECT_FALSE(fl.test(fViewServerTime));

  // Another showing starts from what was saved.
  fx.show();
  EXPECT_EQ(f.TrayTab->TrayClockLayoutCombo->currentIndex(), 2);
  EXPECT_EQ(f.SyncTab->SyncMinDiffEdit->value(), 3);
  EXPECT_EQ(f.SyncTab->SyncMinDiffCombo->currentIndex(), 1);
}

TEST(SettingsFormSave, SwitchedOffChoicesEmptyOrKeepTheirValues) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  f.NetworkTab->ProxyBtn->setChecked(false);
  f.NetworkTab->LanBtn->setChecked(true);
  f.SyncTab->SyncClockBtn->setChecked(false);
  f.EmailTab->SmtpLoginBtn->setChecked(false);
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(0);
  f.NotificationTab->SuccessSoundBtn->setChecked(false);
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings r;
  r.Load();
  // The proxy and the dial-up connection are off and kept for later, by one rule.
  EXPECT_FALSE(r.Flags.test(fProxyMode));
  EXPECT_EQ(r.ProxyAddr, "10.1.1.1");
  EXPECT_EQ(r.ProxyLogin, "proxyuser");
  EXPECT_EQ(r.ProxyPassword, "proxy-Secret");
  // The port 0 an earlier version stored is no port: it reads, shows and stays as 1080.
  EXPECT_EQ(r.ProxyPort, 1080);
  EXPECT_FALSE(r.Flags.test(fDialup));
  EXPECT_TRUE(r.Flags.test(fDialupConnect));  // kept with the profile, for a return to it
  EXPECT_EQ(r.DialupProfile, "isp");
  EXPECT_EQ(r.DialupLogin, "dialer");
  EXPECT_EQ(r.DialupPassword, "dial-Secret");
  // No clock setting: the limits and the way of adjusting keep their values, for a return to
  // it (the service reads them only while it sets the clock).
  EXPECT_FALSE(r.Flags.test(fSyncClock));
  EXPECT_TRUE(r.Flags.test(fSyncApprox));
  EXPECT_EQ(r.SyncMinDiff, 500);
  EXPECT_EQ(r.SyncMaxDiff, 600000);
  EXPECT_EQ(r.SyncApproxDiff, 1000);
  EXPECT_EQ(r.SyncApproxMax, 40);
  EXPECT_FALSE(r.Flags.test(fSmtpAuth));
  EXPECT_EQ(r.SmtpLogin, "mailer");
  EXPECT_EQ(r.SmtpPassword, "smtp-Secret");
  EXPECT_FALSE(r.Flags.test(fTrayEnabled));
  EXPECT_EQ(r.TraySkinID, 11);
  EXPECT_FALSE(r.Flags.test(fSuccessSound));
  EXPECT_EQ(r.SuccessSound, fixtureSound());
}

// Every option turned on and off again on every page, then Apply: nothing changes. An earlier
// showing with other values must not leak into the edits behind options that are off.
TEST(SettingsFormSave, TogglingOptionsOnAndOffStoresNothingNew) {
  Fixture fx;
  fx.store(fixtureSettings());
  fx.show().reject();
  fx.store(optionsOffValuesSet());
  const auto before = storedValues();

  TKVPanelSettingsForm& f = fx.show();
  for (int page = 0; page < f.PageControl->count(); ++page) {
    f.ButtonsBarClick(page);
    pump();
    QWidget* sheet = f.PageControl->widget(page);
    for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
      if (!box->isVisible() || !box->isEnabled()) continue;
      SCOPED_TRACE(box->objectName().toStdString());
      pressSpace(box);
      pressSpace(box);
      ASSERT_TRUE(f.ApplyBtnClick());
      EXPECT_EQ(differences(before, storedValues()), "");
    }
    for (QRadioButton* radio : sheet->findChildren<QRadioButton*>()) {
      if (!radio->isVisible() || !radio->isEnabled() || radio->isChecked()) continue;
      // The button chosen in the same group, to go back to.
      QAbstractButton* chosen = nullptr;
      if (QButtonGroup* group = radio->group()) {
        chosen = group->checkedButton();
      } else {
        for (QRadioButton* r : radio->parentWidget()->findChildren<QRadioButton*>(
                 QString(), Qt::FindDirectChildrenOnly))
          if (r->isChecked() && !r->group()) chosen = r;
      }
      if (!chosen) continue;
      SCOPED_TRACE(radio->objectName().toStdString());
      pressSpace(radio);
      pressSpace(chosen);
      ASSERT_TRUE(chosen->isChecked());
      ASSERT_TRUE(f.ApplyBtnClick());
      EXPECT_EQ(differences(before, storedValues()), "");
    }
  }
}

// Turning one option on stores that option and keeps the values behind it as they were
// stored: approximation on never stores 1 ms.
TEST(SettingsFormSave, TurningAnOptionOnKeepsTheValuesBehindIt) {
  using F = TKVPanelSettingsForm;
  struct Case {
    const char* what;
    int page;
    std::function<QAbstractButton*(F&)> option;
    std::vector<std::string> kept;
  } cases[] = {
      {"successive approximation",
       4,
       [](F& f) { return f.SyncTab->SyncSuccessiveBtn; },
       {"SyncApproxDiff", "SyncApproxMax"}},
      {"start-up delay", 0, [](F& f) { return f.GeneralTab->ScheduleDelayBtn; }, {"ScheduleDelay"}},
      {"interval instead of daily",
       0,
       [](F& f) { return f.GeneralTab->ScheduleIntervalBtn; },
       {"ScheduleInterval"}},
      {"no-sync warning", 5, [](F& f) { return f.NotificationTab->WarningBtn; }, {"WarningTime"}},
      {"difference warning", 5, [](F& f) { return f.NotificationTab->DiffBtn; }, {"MaxDiffTime"}},
      {"SMTP login",
       7,
       [](F& f) { return f.EmailTab->SmtpLoginBtn; },
       {"SmtpLogin", "SmtpPassword"}},
      {"broadcast", 8, [](F& f) { return f.ServerTab->ServerMulticastBtn; }, {"MulticastInterval"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    fx.store(fixtureSettings());
    fx.show().reject();
    fx.store(optionsOffValuesSet());
    const auto before = storedValues();
    TKVPanelSettingsForm& f = fx.show();
    f.ButtonsBarClick(c.page);
    pump();
    QAbstractButton* option = c.option(f);
    ASSERT_TRUE(option->isVisible() && option->isEnabled());
    ASSERT_FALSE(option->isChecked());
    pressSpace(option);
    ASSERT_TRUE(option->isChecked());
    ASSERT_TRUE(f.ApplyBtnClick());
    const auto after = storedValues();
    for (const std::string& name : c.kept) EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
  // The tray clock's stored layout comes back when the clock is turned on again.
  Fixture fx;
  fx.store(optionsOffValuesSet());
  TKVPanelSettingsForm& f = fx.show();
  f.ButtonsBarClick(1);
  pump();
  f.TrayTab->TrayClockLayoutCombo->setFocus();
  QTest::keyClick(f.TrayTab->TrayClockLayoutCombo, Qt::Key_Down);
  ASSERT_EQ(f.TrayTab->TrayClockLayoutCombo->currentIndex(), 1);
  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(storedValues().at("TraySkinID"), "4");
}

}  // namespace
