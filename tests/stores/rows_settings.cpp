// The settings family's paths: the host file with its backup (and the server list dialog that
// writes it), the clock status record the service stores after each result, and one save of
// the settings, which is the hive's own writes (SQLite's file calls). A hive is opened once a
// thread: each run of a hive row is a thread of its own.
#include <QMessageBox>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "components/language/AStringTable.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/HostFile.h"
#include "tests/panel/serverlist/hostlist_fixture.h"
#include "tests/stores/store_rows.h"

namespace fs = std::filesystem;
using kvtest::FailedWith;
using kvtest::FailingCallRow;
using kvtest::InThread;
using kvtest::Outcome;

namespace storerows {
namespace {

// A host file as a user keeps it: entries of several protocols, and a section and comment of
// their own that a save keeps.
const std::string kHosts =
    "; my servers\r\n[SNTP]\r\nntp1.example=First;DE;\r\nntp2.example=Second;;\r\n"
    "[DaytimeTCP]\r\nday.example=Day;;\r\n[Notes]\r\nkept=yes\r\n";
const std::string kBackup = "[SNTP]\r\nolder.example=Older;;\r\n";

bool Temporary(const std::string& name) {
  return name[0] == '.';
}

FailingCallRow HostFileRow() {
  FailingCallRow row;
  row.name = "HostFileAndBackup";
  row.files = {"hosts.dat", "hosts.bak"};
  row.prepare = [](const std::string& dir) {
    WriteText(dir + "/hosts.dat", kHosts);
    WriteText(dir + "/hosts.bak", kBackup);
  };
  row.run = [](const std::string&) {
    // As the server list does: the entries read, one added, the list written back with what
    // its read found.
    int readError = 0;
    QList<THostFileEntry> entries = ReadHostFile(MachineHostFile(), &readError);
    THostFileEntry added;
    added.Host = "ntp3.example";
    added.Description = "Third";
    entries.append(added);
    QString error;
    const bool ok = WriteHostFile(entries, error, {MachineHostFile(), readError});
    return Saved(ok, error.toStdString());
  };
  row.litter = Temporary;
  return row;
}

// The server list dialog as a user closes it with OK after removing a server: the list read
// when it shows, written back when it closes.
struct HostDialog {
  HostDialog() { hostfix::FillPanelTexts(texts); }
  TAStringTable texts;
  TKVPanelEditHostForm edit;
  TKVPanelHostForm form{nullptr, &texts, &edit};
  std::vector<QString> messages;
};

FailingCallRow ServerListRow() {
  auto dialog = std::make_shared<std::unique_ptr<HostDialog>>();
  FailingCallRow row;
  row.name = "ServerListDialog";
  row.files = {"hosts.dat", "hosts.bak"};
  row.prepare = [dialog](const std::string& dir) {
    WriteText(dir + "/hosts.dat", kHosts);
    WriteText(dir + "/hosts.bak", kBackup);
    // Made and shown once before the walk: what Qt loads for a first window is not the list's.
    if (!*dialog) {
      *dialog = std::make_unique<HostDialog>();
      HostDialog& d = **dialog;
      d.form.ProgramFolder = dir + "/program";
      d.form.ShowMessage = [&d](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                QMessageBox::StandardButtons) {
        d.messages.push_back(text);
        return QMessageBox::Yes;
      };
      d.form.show();
      d.form.hide();
    }
  };
  row.run = [dialog](const std::string&) {
    HostDialog& d = **dialog;
    d.messages.clear();
    d.form.show();
    for (int i = 0; i < d.form.HostList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = d.form.HostList->topLevelItem(i);
      r->setSelected(r->text(0) == "ntp2.example");
    }
    d.form.DeleteBtnClick();
    d.form.done(QDialog::Accepted);
    const bool closed = !d.form.isVisible();
    d.form.hide();
    if (closed) return kvtest::Succeeded();
    return FailedWith(d.messages.empty() ? "the dialog stayed open without a word"
                                         : d.messages.back().toStdString());
  };
  row.litter = Temporary;
  row.done = [dialog] { dialog->reset(); };
  return row;
}

// ---- the hive

// SQLite names an error in its own words: a disk's refusal is "disk I/O error", a full one
// "database or disk is full" (the registry adds the system's words where SQLite keeps them);
// a sync that fails is a "disk I/O error" and a log or shared-memory file that would not open
// is "unable to open database file", whatever the system said, for SQLite keeps those errors
// to itself. A failed sync of the hive file itself is made good by a
// later one: SQLite keeps the commit whole in its log, synced, until its copy into the hive
// file (the checkpoint) succeeds.
void HiveRow(FailingCallRow& row) {
  row.saysWhy = [](const std::string& text, int error, kvtest::FileCall call) {
    const auto says = [&](const char* words) { return text.find(words) != std::string::npos; };
    return says(kvtest::ErrorWords(error).c_str()) ||
           (call == kvtest::FileCall::Open && says("unable to open database file")) ||
           ((error == EIO || call == kvtest::FileCall::Sync) && says("disk I/O error")) ||
           (error == ENOSPC && says("database or disk is full"));
  };
  row.syncMayBeRetried = true;
}

// The values a settings save writes, old and new, as one text to compare.
struct SettingsValues {
  std::string server, log, host;
  int skin;
};
const SettingsValues kOldSettings{"old.example", "/old/log", "old.example=0", 1};
const SettingsValues kNewSettings{"new.example", "/new/log", "new.example=2", 3};

Outcome SaveSettings(const SettingsValues& v) {
  TAKelvaneSettings s;
  s.Load();
  s.ServerAddr = v.server;
  s.LogPath = v.log;
  s.HostList = {v.host};
  s.TraySkinID = v.skin;
  const bool ok = s.Save();
  return ok ? kvtest::Succeeded() : FailedWith(s.LastError());
}

std::string MachineText(const SettingsValues& v) {
  return v.server + "|" + v.log + "|" + v.host;
}

// The stored settings: the machine part and the user's part, each as a text.
std::pair<std::string, int> StoredSettings() {
  std::pair<std::string, int> stored;
  const Outcome o = InThread([] {
    TAKelvaneSettings s;
    s.Load();
    std::string host = s.HostList.empty() ? std::string() : s.HostList[0];
    return FailedWith(s.ServerAddr + "|" + s.LogPath + "|" + host + "#" +
                      std::to_string(s.TraySkinID));
  });
  const size_t hash = o.text.rfind('#');
  if (hash == std::string::npos) return {o.text, -1};
  return {o.text.substr(0, hash), std::atoi(o.text.c_str() + hash + 1)};
}

FailingCallRow SettingsRow() {
  FailingCallRow row;
  row.name = "SettingsSaveHiveWrites";
  // Some 150 calls over two hives, three faults each: every fourth in `make test`.
  row.sample = 4;
  row.prepare = [](const std::string&) { InThread([] { return SaveSettings(kOldSettings); }); };
  row.run = [](const std::string&) { return InThread([] { return SaveSettings(kNewSettings); }); };
  row.check = [](const std::string&, const Outcome& o) -> std::string {
    const auto [machine, skin] = StoredSettings();
    const bool oldMachine = machine == MachineText(kOldSettings);
    const bool newMachine = machine == MachineText(kNewSettings);
    if (!oldMachine && !newMachine) return "the machine's settings read \"" + machine + "\"";
    if (skin != kOldSettings.skin && skin != kNewSettings.skin)
      return "the user's settings read " + std::to_string(skin);
    if (o.ok && (!newMachine || skin != kNewSettings.skin))
      return "success said, but the settings read \"" + machine + "\" " + std::to_string(skin);
    return "";
  };
  // SQLite keeps a commit in its write-ahead log, synced; the copy into the hive file (its
  // checkpoint) that fails is made again later.
  HiveRow(row);
  return row;
}

FailingCallRow StatusRecordRow() {
  const auto write = [](const char* host) {
    TAKelvaneClockStatus status;
    status.Host = host;
    status.Addr = "192.0.2.7";
    status.Diff = 12;
    status.Sync = true;
    std::string why;
    const bool ok = status.WriteStatus(&why);
    return ok ? kvtest::Succeeded() : FailedWith(why);
  };
  FailingCallRow row;
  row.name = "ClockStatusRecord";
  row.prepare = [write](const std::string&) { InThread([&] { return write("old.example"); }); };
  row.run = [write](const std::string&) { return InThread([&] { return write("new.example"); }); };
  row.check = [](const std::string&, const Outcome& o) -> std::string {
    const Outcome stored = InThread([] {
      TAKelvaneClockStatus status;
      status.ReadStatus();
      return FailedWith(status.Host);
    });
    if (stored.text != "old.example" && stored.text != "new.example")
      return "the record reads \"" + stored.text + "\"";
    if (o.ok && stored.text != "new.example") return "success said, but the record is the old one";
    return "";
  };
  HiveRow(row);
  return row;
}

// A key deleted with what lies below it, as kelvane-reg's delete and an uninstall do.
FailingCallRow RegistryDeleteRow() {
  FailingCallRow row;
  row.name = "RegistryKeyDeleted";
  row.prepare = [](const std::string&) {
    InThread([] {
      platform::Registry reg(platform::Hive::LocalMachine);
      for (const char* key : {"Software\\Kept", "Software\\Gone", "Software\\Gone\\Below"}) {
        if (!reg.openKey(key, true)) return FailedWith("cannot make " + std::string(key));
        reg.writeString("Value", key);
      }
      return kvtest::Succeeded();
    });
  };
  row.run = [](const std::string&) {
    return InThread([] {
      platform::Registry reg(platform::Hive::LocalMachine);
      const bool ok = reg.deleteKey("Software\\Gone");
      return ok ? kvtest::Succeeded() : FailedWith(reg.failure());
    });
  };
  row.check = [](const std::string&, const Outcome& o) -> std::string {
    const Outcome stored = InThread([] {
      platform::Registry reg(platform::Hive::LocalMachine);
      std::string seen;
      for (const char* key : {"Software\\Kept", "Software\\Gone", "Software\\Gone\\Below"})
        seen += reg.openKeyReadOnly(key) ? reg.readString("Value") + ";" : std::string("-;");
      return FailedWith(seen);
    });
    const std::string whole = "Software\\Kept;Software\\Gone;Software\\Gone\\Below;";
    const std::string gone = "Software\\Kept;-;-;";
    if (stored.text != whole && stored.text != gone) return "the keys read " + stored.text;
    if (o.ok && stored.text != gone) return "success said, but the key is still there";
    return "";
  };
  HiveRow(row);
  return row;
}

}  // namespace

std::vector<FailingCallRow> SettingsRows() {
  return {HostFileRow(), ServerListRow(), SettingsRow(), StatusRecordRow(), RegistryDeleteRow()};
}

}  // namespace storerows
