// kelvane-reg as operators and tests use it: every value type goes in and comes out the
// same, through the tool and through the registry object, with the documented exit codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

using platform::Hive;
using platform::Registry;
using platform::ValueType;

namespace {

const std::string kKey = "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";

struct Outcome {
  int status;
  std::string out;
};

Outcome reg(std::vector<std::string> args) {
  args.insert(args.begin(), kvtest::binaryDir() + "/bin/kelvane-reg");
  Outcome r;
  r.status = kvtest::runCommand(args, &r.out);
  return r;
}

// kelvane-reg with its standard output alone (standard error discarded).
Outcome regOut(std::vector<std::string> args) {
  std::string line = "exec '" + kvtest::binaryDir() + "/bin/kelvane-reg'";
  for (const std::string& a : args) line += " '" + a + "'";
  Outcome r;
  r.status = kvtest::runCommand({"/bin/sh", "-c", line + " 2>/dev/null"}, &r.out);
  return r;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(KelvaneReg, EveryValueTypeRoundTrips) {
  kvtest::Stage stage;
  struct Case {
    std::string name, type, data, shown;
    ValueType stored;
  };
  const Case cases[] = {
      {"InstallPath", "sz", "/opt/kelvane sync/", "/opt/kelvane sync/", ValueType::String},
      {"Text", "sz", "Grüße; \"quoted\" \\ back", "Grüße; \"quoted\" \\ back", ValueType::String},
      {"", "sz", "default", "default", ValueType::String},
      {"Empty", "sz", "", "", ValueType::String},
      {"DebugLevel", "dword", "1", "1", ValueType::DWord},
      {"Negative", "dword", "-5", "-5", ValueType::DWord},
      {"Largest", "dword", "4294967295", "-1", ValueType::DWord},
      {"BorderColor", "dword", "0x000000FF", "255", ValueType::DWord},
      {"ClockStatus", "binary", "00ff10A0", "00ff10a0", ValueType::Binary},
      {"NoBytes", "binary", "", "", ValueType::Binary},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(reg({"add", kKey, c.name, c.type, c.data}).status, 0) << c.name;
    Outcome q = reg({"query", kKey, c.name});
    EXPECT_EQ(q.status, 0) << c.name;
    EXPECT_EQ(q.out, c.shown + "\n") << c.name;
  }
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.openKeyReadOnly("system/currentcontrolset/services/kelvanesync/settings"));
  for (const auto& c : cases) {
    auto info = r.valueInfo(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->type, c.stored) << c.name;
  }
  EXPECT_EQ(r.readString("Text"), "Grüße; \"quoted\" \\ back");
  EXPECT_EQ(r.readInteger("Largest"), -1);
  EXPECT_EQ(r.readBinary("ClockStatus"), (std::vector<uint8_t>{0x00, 0xff, 0x10, 0xa0}));

  // What the object writes, the tool reads.
  Registry w(Hive::CurrentUser);
  ASSERT_TRUE(w.openKey("Software\\KelvaneSync\\TrayClock", true));
  w.writeFloat("When", 1.5);
  w.writeInteger("SkinID", 15);
  EXPECT_EQ(reg({"query", "HKCU/Software/KelvaneSync/TrayClock", "when"}).out,
            "000000000000f83f\n");
  EXPECT_EQ(reg({"query", "HKEY_CURRENT_USER\\Software\\KelvaneSync\\TrayClock", "SkinID"}).out,
            "15\n");
}

TEST(KelvaneReg, QueryListsValuesThenSubkeysAndExportWritesRegText) {
  kvtest::Stage stage;
  ASSERT_EQ(reg({"add", kKey, "LogPath", "sz", "/var/log/kelvane"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "MaxLogAge", "dword", "30"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "ScheduleTime", "binary", "0000000000000000"}).status, 0);
  ASSERT_EQ(reg({"add", kKey + "\\Hosts", "Item0", "sz", "time.example=0"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "", "sz", "x"}).status, 0);

  Outcome q = reg({"query", kKey});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(
      q.out,
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\n"
      "    LogPath    REG_SZ    /var/log/kelvane\n"
      "    MaxLogAge    REG_DWORD    30\n"
      "    ScheduleTime    REG_BINARY    0000000000000000\n"
      "    (Default)    REG_SZ    x\n"
      "\n"
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts\n");

  Outcome e = reg({"export", "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(
      e.out,
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync]\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings]\n"
      "\"LogPath\"=\"/var/log/kelvane\"\n"
      "\"MaxLogAge\"=dword:0000001e\n"
      "\"ScheduleTime\"=hex:00,00,00,00,00,00,00,00\n"
      "@=\"x\"\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts]"
      "\n\"Item0\"=\"time.example=0\"\n\n");
  Outcome all = reg({"export"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("[HKEY_CURRENT_USER]\n"), std::string::npos);
  EXPECT_NE(all.out.find("\"Item0\"=\"time.example=0\"\n"), std::string::npos);
}

TEST(KelvaneReg, ExitStatusTellsMissingFromMisuse) {
  kvtest::Stage stage;
  ASSERT_EQ(reg({"add", kKey, "MustUpdate", "dword", "2"}).status, 0);
  ASSERT_EQ(reg({"add", kKey + "\\Hosts", "Item0", "sz", "a=0"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      // the key or value does not exist
      {{"query", "HKLM\\Software\\Nothing"}, 1},
      {{"query", kKey, "NoValue"}, 1},
      {{"delete", kKey, "NoValue"}, 1},
      {{"delete", "HKCU\\Software\\Nothing"}, 1},
      {{"export", "HKLM\\Nothing"}, 1},
      // misuse
      {{}, 2},
      {{"list", kKey}, 2},
      {{"query"}, 2},
      {{"query", kKey, "a", "b"}, 2},
      {{"query", "Software\\KelvaneSync"}, 2},
      {{"add", kKey, "X", "sz"}, 2},
      {{"add", kKey, "X", "qword", "1"}, 2},
      {{"add", kKey, "X", "dword", "12x"}, 2},
      {{"add", kKey, "X", "dword", "4294967296"}, 2},
      {{"add", kKey, "X", "dword", ""}, 2},
      {{"add", kKey, "X", "binary", "abc"}, 2},
      {{"add", kKey, "X", "binary", "zz"}, 2},
      {{"delete", "HKLM"}, 2},
      {{"export", "HKLM", "HKCU"}, 2},
      // done
      {{"delete", kKey, "mustupdate"}, 0},
      {{"delete", kKey + "/HOSTS"}, 0},
      {{"query", "HKLM"}, 0},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(reg(c.args).status, c.status) << shown;
  }
  EXPECT_EQ(reg({"query", kKey, "MustUpdate"}).status, 1);
  EXPECT_EQ(reg({"query", kKey + "\\Hosts"}).status, 1);
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.openKeyReadOnly("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings"));
  EXPECT_TRUE(r.valueNames().empty());
  EXPECT_FALSE(r.valueExists("X"));
}

// A hive file that is no hive is said to be one, by name and cause, with exit status 3, and
// stays as it was: no read takes it for an empty registry and no write repairs it away.
TEST(KelvaneReg, ADamagedHiveIsNamedAndLeftAlone) {
  kvtest::Stage stage;
  const std::string hive = stage.root() + "/machine.db";
  // A hive of some size, so that a cut copy loses pages. The bulk is written in one
  // transaction on a thread whose connection closes when it ends (hundreds of tool runs
  // took minutes on a loaded machine); the tool writes the last value and, the last to
  // close, leaves the file holding it all.
  std::thread([] {
    platform::RegistryTransaction t(Hive::LocalMachine);
    Registry r(Hive::LocalMachine);
    ASSERT_TRUE(
        r.openKey("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts", true));
    for (int i = 0; i < 299; ++i)
      r.writeString("Item" + std::to_string(i), "time" + std::to_string(i) + ".example.org=0");
    r.closeKey();
    EXPECT_TRUE(t.commit());
  }).join();
  ASSERT_EQ(reg({"add", kKey + "\\Hosts", "Item299", "sz", "time299.example.org=0"}).status, 0);
  ASSERT_EQ(reg({"query", kKey + "\\Hosts", "Item0"}).status, 0);
  const std::string whole = readBytes(hive);
  ASSERT_GT(whole.size(), 16384u);
  std::mt19937 random(16);
  std::string noise(whole.size(), '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string cause;
  };
  const Case cases[] = {
      {"random bytes", [&] { writeBytes(hive, noise); }, "file is not a database"},
      {"a truncated copy", [&] { writeBytes(hive, whole.substr(0, whole.size() / 2)); },
       "malformed"},
      {"a database of another program",
       [&] {
         std::filesystem::remove(hive);
         ASSERT_EQ(kvtest::runCommand({"sqlite3", hive,
                                       "CREATE TABLE t(a); INSERT INTO t "
                                       "VALUES(1);"}),
                   0);
       },
       "is not a registry hive"},
  };
  for (const Case& c : cases) {
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
    c.damage();
    const std::string before = readBytes(hive);
    // A database of another program is nothing damaged: it is said for what it is.
    const std::string said = c.cause == "is not a registry hive"
                                 ? "kelvane-reg: " + hive + " is not a registry hive"
                                 : "kelvane-reg: the registry hive " + hive + " is damaged: ";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"query", kKey},
                                               {"query", "HKLM"},
                                               {"query", kKey + "\\Hosts", "Item1"},
                                               {"export"},
                                               {"add", kKey, "DebugLevel", "dword", "1"},
                                               {"delete", kKey + "\\Hosts"}}) {
      Outcome o = reg(args);
      EXPECT_EQ(o.status, 3) << c.what << ": " << args[0] << "\n" << o.out;
      EXPECT_EQ(o.out.rfind(said, 0), 0u) << c.what << ": " << o.out;
      EXPECT_NE(o.out.find(c.cause), std::string::npos) << c.what << ": " << o.out;
      EXPECT_EQ(regOut(args).out, "") << c.what << ": nothing on standard output";
    }
    EXPECT_EQ(readBytes(hive), before) << c.what << ": the damaged file was changed";
    // Left as it was found, with nothing new beside it.
    for (const char* side : {"-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(hive + side)) << c.what << ": " << side << " made";
    EXPECT_NE(platform::hiveProblem(Hive::LocalMachine).find(hive), std::string::npos);
  }
  // The per-user hive is checked the same way.
  writeBytes(stage.root() + "/user.db", noise);
  EXPECT_EQ(reg({"query", "HKCU\\Software"}).status, 3);
}

TEST(KelvaneReg, AHiveThisUserMayNotReadIsNamed) {
  kvtest::Stage stage;
  ASSERT_EQ(reg({"add", kKey, "DebugLevel", "dword", "1"}).status, 0);
  const std::string hive = stage.root() + "/machine.db";
  chmod(stage.dir().c_str(), 0755);
  chmod(stage.root().c_str(), 0755);
  chmod(hive.c_str(), 0600);
  Outcome o;
  o.status = kvtest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 kvtest::binaryDir() + "/bin/kelvane-reg", "query", kKey},
                                &o.out);
  EXPECT_EQ(o.status, 3) << o.out;
  EXPECT_EQ(o.out, "kelvane-reg: no access to " + hive + ": Permission denied\n");
}

// What operators type: type names in any case, numbers with blanks around them, an export
// of a key that is not there, and a text with a line break in it.
TEST(KelvaneReg, FitForOperators) {
  kvtest::Stage stage;
  struct Case {
    std::string type, data, shown;
  };
  const Case cases[] = {
      {"SZ", "text", "text"},    {"Sz", "text", "text"},       {"DWORD", "7", "7"},
      {"DWord", " 7", "7"},      {"dword", "7 ", "7"},         {"dword", "\t-7\t", "-7"},
      {"dword", " 0x10 ", "16"}, {"BINARY", " 0aFF ", "0aff"}, {"Binary", "", ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.type + " '" + c.data + "'";
    ASSERT_EQ(reg({"add", kKey, "V", c.type, c.data}).status, 0) << what;
    EXPECT_EQ(reg({"query", kKey, "V"}).out, c.shown + "\n") << what;
  }
  EXPECT_EQ(reg({"add", kKey, "V", "dword", "7 7"}).status, 2);
  EXPECT_EQ(reg({"add", kKey, "V", "REG_SZ", "x"}).status, 2);

  // A key that is not there: exit status 1, and nothing that could pass for a .reg file.
  Outcome missing = regOut({"export", "HKLM\\Software\\Nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");

  // A line break stays on its line: escaped by query, hex(1) (UTF-16LE, NUL-ended) in an export.
  ASSERT_EQ(reg({"add", kKey + "\\Notes", "Text", "sz", "a\nü\tb\\n"}).status, 0);
  EXPECT_EQ(reg({"query", kKey + "\\Notes", "Text"}).out, "a\\nü\\tb\\n\n");
  EXPECT_EQ(
      reg({"query", kKey + "\\Notes"}).out,
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Notes\n"
      "    Text    REG_SZ    a\\nü\\tb\\n\n");
  EXPECT_EQ(
      regOut({"export", kKey + "\\Notes"}).out,
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Notes]\n"
      "\"Text\"=hex(1):61,00,0a,00,fc,00,09,00,62,00,5c,00,6e,00,00,00\n\n");
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(
      r.openKeyReadOnly("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Notes"));
  EXPECT_EQ(r.readString("Text"), "a\nü\tb\\n");
}

// Names read back as they were written: a value name with a line break and one with the
// literal text "a\\nb" show and export apart, and nothing a terminal would act on (C1 controls
// such as U+009B, bidi overrides, bytes that are not UTF-8) reaches it raw. A new key takes no
// such name, since a .reg key line has no escapes; a key made before that rule shows escaped.
TEST(KelvaneReg, NamesReadBackAsTheyWereWritten) {
  kvtest::Stage stage;
  const std::string key = kKey + "\\Odd";
  struct Case {
    const char* what;
    std::string name, shown, exported;
  };
  const Case cases[] = {
      {"a line break", "Line\nBreak", "Line\\nBreak", "\"Line\\\\nBreak\""},
      {"the text of an escape", "Line\\nBreak", "Line\\\\nBreak", "\"Line\\\\\\\\nBreak\""},
      {"a tab", "Tab\there", "Tab\\there", "\"Tab\\\\there\""},
      {"a C1 control",
       "C\xc2\x9b"
       "1",
       "C\\u009B1", "\"C\\\\u009B1\""},
      {"a bidi override",
       "txt.\xe2\x80\xae"
       "exe",
       "txt.\\u202Eexe", "\"txt.\\\\u202Eexe\""},
      {"a byte that is no UTF-8", "b\xff", "b\\xFF", "\"b\\\\xFF\""},
      {"plain text", "Grüße", "Grüße", "\"Grüße\""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(reg({"add", key, c.name, "dword", "1"}).status, 0) << c.what;
    Outcome q = reg({"query", key});
    EXPECT_NE(q.out.find("    " + c.shown + "    REG_DWORD    1\n"), std::string::npos)
        << c.what << "\n"
        << q.out;
    Outcome e = regOut({"export", key});
    EXPECT_NE(e.out.find("\n" + c.exported + "=dword:00000001\n"), std::string::npos)
        << c.what << "\n"
        << e.out;
    ASSERT_EQ(reg({"delete", key, c.name}).status, 0) << c.what;
  }
  // Data is shown the same way, but keeps its backslashes: paths are data.
  ASSERT_EQ(reg({"add", key, "V", "sz", "C:\\x\xc2\x9b[2J\xe2\x80\xae"}).status, 0);
  EXPECT_EQ(reg({"query", key, "V"}).out, "C:\\x\\u009B[2J\\u202E\n");
  EXPECT_NE(regOut({"export", key}).out.find("\"V\"=hex(1):"), std::string::npos);

  // A new key with such a name is refused, with the reason; the hive keeps nothing of it.
  for (const std::string& name : {std::string("Sub\nLine"), std::string("Sub\xc2\x9b"),
                                  std::string("Sub\xe2\x80\xae"), std::string("Sub\xff")}) {
    Outcome o = reg({"add", kKey + "\\" + name + "\\Deeper", "V", "sz", "x"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("a key name may hold no control character"), std::string::npos) << o.out;
    Registry r(Hive::LocalMachine);
    EXPECT_FALSE(
        r.openKey("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\" + name, true));
    EXPECT_FALSE(
        r.keyExists("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\" + name));
  }
  // One made before the rule still reads, escaped.
  const std::string hive = stage.root() + "/machine.db";
  ASSERT_EQ(kvtest::runCommand({"sqlite3", hive,
                                "INSERT INTO keys(parent, name, fold) SELECT id, 'Old' || "
                                "char(10) || 'Key', 'OLD' || char(10) || 'KEY' FROM keys WHERE "
                                "name = 'Odd'"}),
            0);
  EXPECT_NE(reg({"query", key}).out.find("\\Odd\\Old\\nKey\n"), std::string::npos);
  EXPECT_NE(regOut({"export", key}).out.find("\\Odd\\Old\\nKey]\n"), std::string::npos);
}

// Keys nest at most 512 levels deep, whichever way they are made; and an export takes time
// in proportion to what it writes, also of a hive with a far deeper chain of keys (made by a
// build without the limit): it used to look up every key from the root, the square of the
// depth, and 4,000 levels took half a minute.
TEST(KelvaneReg, KeysNestAtMost512LevelsAndExportIsLinear) {
  kvtest::Stage stage;
  std::string deepest = "HKLM";
  for (int i = 0; i < platform::kMaxKeyDepth; ++i) deepest += "\\k";
  ASSERT_EQ(reg({"add", deepest, "V", "sz", "bottom"}).status, 0);
  EXPECT_EQ(reg({"query", deepest, "V"}).out, "bottom\n");
  Outcome tooDeep = reg({"add", deepest + "\\k", "V", "sz", "x"});
  EXPECT_EQ(tooDeep.status, 1);
  EXPECT_NE(tooDeep.out.find("keys nest at most 512 levels deep"), std::string::npos)
      << tooDeep.out;
  Registry r(Hive::LocalMachine);
  EXPECT_FALSE(r.openKey(deepest.substr(5) + "\\k\\k", true));
  EXPECT_EQ(r.failure(), "keys nest at most 512 levels deep");
  EXPECT_TRUE(r.openKey(deepest.substr(5), false)) << "the key at the limit takes writes";

  // A chain of 4,000 keys below HKLM\Deep, written straight into the database.
  constexpr int kDepth = 4000;
  ASSERT_EQ(reg({"add", "HKLM\\Deep", "V", "dword", "1"}).status, 0);
  const std::string hive = stage.root() + "/machine.db";
  ASSERT_EQ(kvtest::runCommand(
                {"sqlite3", hive,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kDepth) +
                     ") INSERT INTO keys(id, parent, name, fold) SELECT 100000 + i, CASE i WHEN "
                     "1 THEN (SELECT id FROM keys WHERE name = 'Deep') ELSE 99999 + i END, 'd', "
                     "'D' FROM n; INSERT INTO vals(key, name, fold, type, data) VALUES(" +
                     std::to_string(100000 + kDepth) + ", 'End', 'END', 4, x'2a000000');"}),
            0);
  // The bound is on the export's processor time, which a loaded machine does not stretch as
  // it stretches the wall clock; the wall-clock wait only keeps a hang from stalling the run.
  Outcome e;
  const auto childCpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto cpuBefore = childCpu();
  e.status = kvtest::runCommand({kvtest::binaryDir() + "/bin/kelvane-reg", "export", "HKLM\\Deep"},
                                &e.out, std::chrono::seconds(240));
  ASSERT_EQ(e.status, 0) << "the export did not end";
  EXPECT_LT(childCpu() - cpuBefore, std::chrono::seconds(20));
  EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '['), kDepth + 1);
  std::string last = "[HKEY_LOCAL_MACHINE\\Deep";
  for (int i = 0; i < kDepth; ++i) last += "\\d";
  EXPECT_NE(e.out.find(last + "]\n\"End\"=dword:0000002a\n\n"), std::string::npos);
}

// Values far beyond any setting's size go through whole, and back out escaped.
TEST(KelvaneReg, LargeAndHostileTexts) {
  kvtest::Stage stage;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>(i % 3 == 0 ? '\n' : 'x');
  text += "\x01\x7f\xff\xc3";  // control bytes and broken UTF-8 at the end
  ASSERT_EQ(reg({"add", kKey, "Big", "sz", text}).status, 0);
  Outcome q = reg({"query", kKey, "Big"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(std::count(q.out.begin(), q.out.end(), '\n'), 1);
  EXPECT_NE(q.out.find("\\x01\\x7F\\xFF\\xC3\n"), std::string::npos);
  Outcome e = regOut({"export", kKey});
  EXPECT_EQ(e.status, 0);
  // The bytes that are no UTF-8 become the characters of their values, then the NUL.
  EXPECT_NE(e.out.find(",01,00,7f,00,ff,00,c3,00,00,00\n"), std::string::npos);
}

}  // namespace
