// The registry object within one process: names, types, errors, enumeration, keys,
// transactions and threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/core/paths.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"
#include "tests/harness/proportion.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::RegistryTransaction;
using platform::ValueType;

namespace {

// Every test works under this five-level key of the machine hive, so openKey(kKey, true) has to
// create each missing level on the way down, as the later check on "System\\CurrentControlSet"
// shows.
const std::string kKey = "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";

// The text of the RegistryError that f throws, or "" when it throws none.
std::string errorOf(const std::function<void()>& f) {
  // Only RegistryError is caught, so any other exception escapes errorOf and fails the calling
  // test. The case tables use an empty result to mean that f returned normally.
  try {
    f();
  } catch (const RegistryError& e) {
    return e.what();
  }
  return "";
}

// stat follows symbolic links. The tests use this only to learn whether a hive file has been
// created on disk.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Members are built in declaration order, so stage exists before reg is constructed and is
// destroyed after it.
class RegistryTest : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  Registry reg{Hive::LocalMachine};
};

// Values are listed in creation order, not sorted and not grouped by case. Writing Zeta, alpha,
// Mid, "" and Beta, then overwriting ALPHA, then deleting mid and writing Mid again, gives Zeta,
// alpha, "", Beta, Mid.
TEST_F(RegistryTest, ValuesAndKeysEnumerateInCreationOrder) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  // The empty name is an ordinary value here and takes its place in the order like any other name.
  for (const char* n : {"Zeta", "alpha", "Mid", "", "Beta"}) reg.writeString(n, n);
  reg.writeInteger("ALPHA", 7);  // overwriting keeps the place and the stored name
  // Deletion matches the name case-insensitively, and true reports that a value was removed.
  EXPECT_TRUE(reg.deleteValue("mid"));
  reg.writeString("Mid", "again");  // a new value goes last
  EXPECT_EQ(reg.valueNames(), (std::vector<std::string>{"Zeta", "alpha", "", "Beta", "Mid"}));
  EXPECT_EQ(reg.readInteger("alpha"), 7);

  // Each sub handle creates its key and then goes out of scope at once; the keys remain, so a
  // created key does not depend on its handle staying alive.
  for (const char* k : {"Hosts", "TrayClock", "Aux"}) {
    Registry sub(Hive::LocalMachine);
    ASSERT_TRUE(sub.openKey(kKey + "\\" + k, true));
  }
  ASSERT_TRUE(reg.deleteKey(kKey + "\\Hosts"));
  Registry again(Hive::LocalMachine);
  // Forward slashes work as separators. Because Hosts was deleted, "hosts" is a new key that keeps
  // the case it was given here and takes the last place among the children.
  ASSERT_TRUE(again.openKey(kKey + "/hosts/Deeper", true));
  // Reopening read-only shows that keyNames and hasSubKeys work without write access.
  ASSERT_TRUE(reg.openKeyReadOnly(kKey));
  EXPECT_EQ(reg.keyNames(), (std::vector<std::string>{"TrayClock", "Aux", "hosts"}));
  EXPECT_TRUE(reg.hasSubKeys());
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  struct Case {
    std::string written, lookedUp;
  };
  // Each pair spells one name in two cases across several scripts, including a ß that stays ß in
  // the upper-case spelling.
  const Case cases[] = {
      {"InstallPath", "INSTALLPATH"}, {"smtphost", "SmtpHost"}, {"Grüße", "GRÜßE"},
      {"Ελληνικά", "ΕΛΛΗΝΙΚΆ"},       {"Привет", "пРИВЕТ"},     {"Łódź", "łÓDŹ"},
      {"naïve café", "NAÏVE CAFÉ"},   {"日本語", "日本語"},
  };
  ASSERT_TRUE(reg.openKey(kKey, true));
  for (const auto& c : cases) {
    reg.writeString(c.written, "v");
    EXPECT_TRUE(reg.valueExists(c.lookedUp)) << c.written;
    // This write matches the existing value by case-insensitive name, so it replaces the data.
    // Reading by the first spelling then returns the second spelling's text.
    reg.writeString(c.lookedUp, c.lookedUp);  // same value, original name kept
    EXPECT_EQ(reg.readString(c.written), c.lookedUp);

    Registry k(Hive::LocalMachine);
    // k creates the key under the first spelling. reg finds it with a forward slash and the other
    // case, and k then reopens it without create under that other case, which succeeds only if
    // lookup folds case.
    ASSERT_TRUE(k.openKey("Software\\" + c.written, true));
    EXPECT_TRUE(reg.keyExists("SOFTWARE/" + c.lookedUp)) << c.written;
    ASSERT_TRUE(k.openKey("software\\" + c.lookedUp, false));
  }
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.written);
  // Both lists keep the first spelling of each name, in creation order, although every name was
  // later written or opened with another case.
  EXPECT_EQ(reg.valueNames(), names);
  ASSERT_TRUE(reg.openKeyReadOnly("SOFTWARE"));
  EXPECT_EQ(reg.keyNames(), names);
  // Letters that only look alike are different names.
  EXPECT_FALSE(reg.keyExists("Software\\Grusse"));
  // Case folding does not strip diacritics or turn ß into ss, so these different spellings name no
  // key.
  EXPECT_FALSE(reg.keyExists("Software\\Lodz"));
}

TEST_F(RegistryTest, EveryTypeReadsBackWhatWasWritten) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  const std::string text = "C:\\Programme\\Kelvane; äöü \"q\"";
  reg.writeString("Text", text);
  reg.writeString("Empty", "");
  reg.writeString("", "default value");
  // The extremes of the 32-bit range must round-trip. The last write, 600000, is the value the
  // read-only handle checks below.
  for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX, 600000}) {
    reg.writeInteger("Number", v);
    EXPECT_EQ(reg.readInteger("Number"), v);
  }
  const uint8_t bytes[] = {0, 1, 0xff, 0x80, 0};
  reg.writeBinary("Bytes", bytes, sizeof bytes);
  // A null pointer with size 0 stores an empty binary value, and readBinary returns an empty
  // vector for it.
  reg.writeBinary("NoBytes", nullptr, 0);
  // writeFloat stores 8 bytes of type Binary, as valueInfo shows below. The exact equality check
  // on read-back requires a bit-for-bit round trip.
  const double when = 45123.4567890123;  // a date with a time of day
  reg.writeFloat("ScheduleTime", when);

  // No transaction is open, so a second handle opened read-only already sees every write that reg
  // made.
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.openKeyReadOnly(kKey));
  EXPECT_FALSE(r.isWritable());
  EXPECT_EQ(r.readString("Text"), text);
  EXPECT_EQ(r.readString("Empty"), "");
  EXPECT_EQ(r.readString(""), "default value");
  EXPECT_EQ(r.readInteger("Number"), 600000);
  EXPECT_EQ(r.readBinary("Bytes"), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  EXPECT_TRUE(r.readBinary("NoBytes").empty());
  EXPECT_EQ(r.readFloat("ScheduleTime"), when);
  uint8_t buf[16] = {};
  // With a 16-byte buffer, readBinaryData returns the stored length 5. A missing value returns 0
  // instead of throwing.
  EXPECT_EQ(r.readBinaryData("Bytes", buf, sizeof buf), 5);
  EXPECT_EQ(std::memcmp(buf, bytes, 5), 0);
  EXPECT_EQ(r.readBinaryData("Missing", buf, sizeof buf), 0);

  struct Info {
    const char* name;
    ValueType type;
    int size;
  };
  // String sizes count one terminating byte: text.size() + 1 counts the UTF-8 bytes of the text,
  // and an empty string has size 1. A DWord is 4 bytes.
  for (const Info& i : {Info{"Text", ValueType::String, static_cast<int>(text.size()) + 1},
                        Info{"Empty", ValueType::String, 1}, Info{"Number", ValueType::DWord, 4},
                        Info{"Bytes", ValueType::Binary, 5}, Info{"NoBytes", ValueType::Binary, 0},
                        Info{"ScheduleTime", ValueType::Binary, 8}}) {
    auto info = r.valueInfo(i.name);
    ASSERT_TRUE(info) << i.name;
    EXPECT_EQ(info->type, i.type) << i.name;
    EXPECT_EQ(info->size, i.size) << i.name;
  }
  // A missing name gives an empty result instead of throwing.
  EXPECT_FALSE(r.valueInfo("Missing"));
}

// The table shows two kinds of failure. A value of the wrong type whose size still fits gives
// "Invalid data type". A value larger than the target gives "Failed to get data", as with a 5-byte
// text or 8 bytes read as an integer, or 9 bytes read as a float. readBinaryData instead reports a
// value too large for the buffer as an invalid type.
TEST_F(RegistryTest, WrongTypesAndSizesFailWithTheClassLibraryTexts) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Dword", 5);
  reg.writeString("Abc", "abc");    // 4 bytes with its NUL: fits an integer's size
  reg.writeString("Abcd", "abcd");  // 5 bytes: larger than an integer
  const uint8_t b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  reg.writeBinary("Bin4", b, 4);
  reg.writeBinary("Bin8", b, 8);
  reg.writeBinary("Bin9", b, 9);
  reg.writeBinary("Bin0", b, 0);

  // The 8-byte buffer holds Bin8 exactly, while Bin9 is one byte too large for it.
  uint8_t buf[8];
  struct Case {
    const char* what;
    std::function<void()> read;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"string of a dword", [&] { reg.readString("Dword"); }, "Invalid data type for 'Dword'"},
      {"string of binary", [&] { reg.readString("Bin4"); }, "Invalid data type for 'Bin4'"},
      {"missing string", [&] { EXPECT_EQ(reg.readString("Nope"), ""); }, ""},
      {"empty binary as string", [&] { EXPECT_EQ(reg.readString("Bin0"), ""); }, ""},
      {"integer of a short text", [&] { reg.readInteger("Abc"); }, "Invalid data type for 'Abc'"},
      {"integer of a long text", [&] { reg.readInteger("Abcd"); }, "Failed to get data for 'Abcd'"},
      {"integer of 4 bytes", [&] { reg.readInteger("Bin4"); }, "Invalid data type for 'Bin4'"},
      {"integer of 8 bytes", [&] { reg.readInteger("Bin8"); }, "Failed to get data for 'Bin8'"},
      {"missing integer", [&] { reg.readInteger("Nope"); }, "Failed to get data for 'Nope'"},
      {"float of 4 bytes", [&] { reg.readFloat("Bin4"); }, "Invalid data type for 'Bin4'"},
      {"float of 9 bytes", [&] { reg.readFloat("Bin9"); }, "Failed to get data for 'Bin9'"},
      {"float of a dword", [&] { reg.readFloat("Dword"); }, "Invalid data type for 'Dword'"},
      {"float of a long text", [&] { reg.readFloat("Abcd"); }, "Invalid data type for 'Abcd'"},
      {"missing float", [&] { reg.readFloat("Nope"); }, "Failed to get data for 'Nope'"},
      {"binary of a text", [&] { reg.readBinary("Abc"); }, "Invalid data type for 'Abc'"},
      {"missing binary", [&] { reg.readBinary("Nope"); }, "Failed to get data for 'Nope'"},
      {"binary data too large", [&] { reg.readBinaryData("Bin9", buf, sizeof buf); },
       "Invalid data type for 'Bin9'"},
      {"binary data of a dword", [&] { reg.readBinaryData("Dword", buf, sizeof buf); },
       "Invalid data type for 'Dword'"},
      {"binary data that fits", [&] { EXPECT_EQ(reg.readBinaryData("Bin8", buf, 8), 8); }, ""},
  };
  // Cases whose expected error is empty also carry their own EXPECT on the value returned inside
  // the lambda.
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.read), c.error) << c.what;
}

TEST_F(RegistryTest, WritesThroughAReadOnlyOrClosedKeyAreRefused) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Kept", 1);
  ASSERT_TRUE(reg.openKeyReadOnly(kKey));
  EXPECT_EQ(errorOf([&] { reg.writeString("Name", "x"); }), "Failed to set data for 'Name'");
  EXPECT_EQ(errorOf([&] { reg.writeInteger("Kept", 2); }), "Failed to set data for 'Kept'");
  // takeInteger counts as a write: through a read-only key it throws the set-data error, although
  // it would also read.
  EXPECT_EQ(errorOf([&] { reg.takeInteger("Kept"); }), "Failed to set data for 'Kept'");
  EXPECT_FALSE(reg.deleteValue("Kept"));
  // Neither the refused writes nor the refused deletion changed the stored value.
  EXPECT_EQ(reg.readInteger("Kept"), 1);
  reg.closeKey();
  EXPECT_FALSE(reg.isOpen());
  EXPECT_EQ(errorOf([&] { reg.writeFloat("F", 1.0); }), "Failed to set data for 'F'");
  // A closed handle lists no values and does not throw.
  EXPECT_TRUE(reg.valueNames().empty());
}

TEST_F(RegistryTest, OpensFailWithoutThrowingAndCreateOnlyWhenAsked) {
  // Reading a hive that does not exist finds nothing and creates nothing.
  EXPECT_TRUE(reg.openKeyReadOnly(""));
  EXPECT_TRUE(reg.valueNames().empty());
  EXPECT_FALSE(reg.openKeyReadOnly(kKey));
  EXPECT_FALSE(reg.keyExists(kKey));
  EXPECT_FALSE(reg.openKey(kKey, false));
  // None of the failed opens above created the hive file.
  EXPECT_FALSE(exists(platform::machineHivePath()));

  ASSERT_TRUE(reg.openKey(kKey, true));
  EXPECT_TRUE(reg.isWritable());
  EXPECT_EQ(reg.currentPath(), kKey);
  EXPECT_TRUE(exists(platform::machineHivePath()));
  EXPECT_TRUE(reg.keyExists("System\\CurrentControlSet"));
  // Leading and trailing separators are trimmed. currentPath then reports the path in the case
  // given to this call, not the case stored in the hive.
  EXPECT_TRUE(reg.openKey("\\system\\currentcontrolset\\", false));
  EXPECT_EQ(reg.currentPath(), "system\\currentcontrolset");
  // A failed open leaves the handle closed, not still on its previous key.
  EXPECT_FALSE(reg.openKey("System\\Other", false));
  EXPECT_FALSE(reg.isOpen());

  // The other hive is another file.
  Registry user(Hive::CurrentUser);
  EXPECT_FALSE(user.keyExists("System"));
  ASSERT_TRUE(user.openKey("Software\\KelvaneSync", true));
  EXPECT_TRUE(exists(platform::userHivePath()));
  EXPECT_FALSE(reg.keyExists("Software"));
  // setRoot switches the handle to another hive and closes the key it had open.
  user.setRoot(Hive::LocalMachine);
  EXPECT_FALSE(user.isOpen());
  EXPECT_TRUE(user.keyExists("System"));
}

TEST_F(RegistryTest, AFileThatIsNotAHiveIsLeftAlone) {
  const std::string junk = "not a database, and not ours to overwrite\n";
  {
    std::FILE* f = std::fopen(platform::machineHivePath().c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(junk.c_str(), f);
    std::fclose(f);
  }
  // A file that is not a hive is neither used nor replaced, even when the call asks to create the
  // key.
  EXPECT_FALSE(reg.openKey(kKey, true));
  EXPECT_FALSE(reg.openKeyReadOnly(kKey));
  EXPECT_FALSE(reg.keyExists(kKey));
  EXPECT_FALSE(reg.deleteKey(kKey));
  // The root of such a hive still opens read-only, and it shows no subkeys.
  EXPECT_TRUE(reg.openKeyReadOnly(""));
  EXPECT_TRUE(reg.keyNames().empty());
  char buf[128] = {};
  std::FILE* f = std::fopen(platform::machineHivePath().c_str(), "r");
  ASSERT_TRUE(f);
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  // The file's bytes are unchanged after every call above.
  EXPECT_EQ(std::string(buf, n), junk);
}

TEST_F(RegistryTest, DeletingAKeyTakesEverythingBelowIt) {
  ASSERT_TRUE(reg.openKey(kKey + "\\Hosts\\Deep\\Deeper", true));
  reg.writeString("Item0", "a");
  ASSERT_TRUE(reg.openKey(kKey + "\\Hosts", true));
  reg.writeString("Item0", "time.example=0");
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Flags", 3);

  Registry hosts(Hive::LocalMachine);
  // This handle opens Hosts in lower case before Hosts is deleted; it is checked again at the end.
  ASSERT_TRUE(hosts.openKey(kKey + "\\hosts", false));
  EXPECT_FALSE(reg.deleteKey(kKey + "\\NotThere"));
  // Deleting the empty path, the root, returns false.
  EXPECT_FALSE(reg.deleteKey(""));  // the root stays
  EXPECT_TRUE(reg.deleteKey(kKey + "/HOSTS"));
  EXPECT_FALSE(reg.keyExists(kKey + "\\Hosts"));
  EXPECT_FALSE(reg.keyExists(kKey + "\\Hosts\\Deep"));
  // reg is still open on kKey after its child was deleted, and kKey's own values remain.
  EXPECT_EQ(reg.readInteger("Flags"), 3);
  EXPECT_FALSE(reg.hasSubKeys());

  // A key opened before its deletion reads nothing and takes no writes, also after a key
  // of the same name is made again.
  Registry again(Hive::LocalMachine);
  ASSERT_TRUE(again.openKey(kKey + "\\Hosts", true));
  again.writeString("Item0", "new");
  // hosts stays bound to the deleted key, not to its path, so it does not see the value in the
  // recreated key of the same name.
  EXPECT_FALSE(hosts.valueExists("Item0"));
  EXPECT_EQ(errorOf([&] { hosts.writeString("Item1", "x"); }),
            "Failed to set data for 'Item1': its key has been deleted");
  EXPECT_EQ(again.valueNames(), std::vector<std::string>{"Item0"});
}

TEST_F(RegistryTest, TakeIntegerReadsAndDeletes) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("MustUpdate", 2);
  // The lookup is case-insensitive. The value is returned and removed in one call.
  EXPECT_EQ(reg.takeInteger("mustupdate"), 2);
  EXPECT_FALSE(reg.valueExists("MustUpdate"));
  // A missing value gives nullopt and does not throw.
  EXPECT_EQ(reg.takeInteger("MustUpdate"), std::nullopt);
  reg.writeString("MustUpdate", "2");
  EXPECT_EQ(errorOf([&] { reg.takeInteger("MustUpdate"); }), "Invalid data type for 'MustUpdate'");
  // A value of the wrong type throws, yet the value is still deleted.
  EXPECT_FALSE(reg.valueExists("MustUpdate"));
}

// Accepted prefixes are the short and long hive names in any case. Separators may be backslashes
// or slashes, and doubled or trailing ones collapse. An unknown prefix, a path with no prefix, or
// an empty string fails.
TEST_F(RegistryTest, ParsesRootedKeys) {
  struct Case {
    std::string text;
    bool ok;
    Hive hive;
    std::string path;
  };
  const Case cases[] = {
      {"HKLM\\System\\CurrentControlSet", true, Hive::LocalMachine, "System\\CurrentControlSet"},
      {"HKEY_LOCAL_MACHINE/Software//Kelvane/", true, Hive::LocalMachine, "Software\\Kelvane"},
      {"hkcu\\Software\\KelvaneSync", true, Hive::CurrentUser, "Software\\KelvaneSync"},
      {"HKEY_CURRENT_USER", true, Hive::CurrentUser, ""},
      {"HKLM\\", true, Hive::LocalMachine, ""},
      {"HKLMX\\Software", false, Hive::LocalMachine, ""},
      {"Software\\KelvaneSync", false, Hive::LocalMachine, ""},
      {"", false, Hive::LocalMachine, ""},
  };
  for (const auto& c : cases) {
    // The outputs are preset and checked only when parsing succeeds, so failing cases leave
    // nothing to compare.
    Hive hive = Hive::LocalMachine;
    std::string path;
    ASSERT_EQ(platform::parseRootedKey(c.text, hive, path), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(hive, c.hive) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
  }
}

TEST_F(RegistryTest, TransactionCommitsAtTheOutermostScopeOnly) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Value", 1);
  Registry reader(Hive::LocalMachine);
  {
    RegistryTransaction outer(Hive::LocalMachine);
    reg.writeInteger("Value", 2);
    {
      RegistryTransaction inner(Hive::LocalMachine);
      reg.writeString("Added", "x");
      // A key that does not open is the caller's business, not a failed save.
      Registry missing(Hive::LocalMachine);
      EXPECT_FALSE(missing.openKey("Software\\Missing", false));
      // The inner commit reports success, but its writes become visible to others only when the
      // outermost scope commits.
      EXPECT_TRUE(inner.commit());
    }
    // Another thread has its own connection: it sees the last commit, not this scope.
    std::thread([&] {
      ASSERT_TRUE(reader.openKeyReadOnly(kKey));
      EXPECT_EQ(reader.readInteger("Value"), 1);
      EXPECT_FALSE(reader.valueExists("Added"));
    }).join();
    EXPECT_EQ(reg.readInteger("Value"), 2);  // the scope reads its own writes
    EXPECT_TRUE(outer.commit());
  }
  // reader still has kKey open from the other thread, and after the outer commit it sees both
  // writes.
  EXPECT_EQ(reader.readInteger("Value"), 2);
  EXPECT_TRUE(reader.valueExists("Added"));
}

TEST_F(RegistryTest, TransactionRollsBackOnExceptionOrRequest) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Value", 1);
  try {
    RegistryTransaction tx(Hive::LocalMachine);
    reg.writeInteger("Value", 2);
    reg.writeString("Added", "x");
    reg.readInteger("Missing");  // a failing Load-like read ends the save
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "Failed to get data for 'Missing'");
  }
  // Leaving the try block by the exception rolled back both writes made in the scope.
  EXPECT_EQ(reg.readInteger("Value"), 1);
  EXPECT_FALSE(reg.valueExists("Added"));

  {
    RegistryTransaction outer(Hive::LocalMachine);
    reg.writeInteger("Value", 3);
    {
      RegistryTransaction inner(Hive::LocalMachine);
      reg.writeInteger("Value", 4);
      inner.rollback();  // an inner rollback dooms the whole transaction
    }
    // Once an inner scope has rolled back, the outer commit fails, and Value goes back to 1 rather
    // than 3.
    EXPECT_FALSE(outer.commit());
  }
  EXPECT_EQ(reg.readInteger("Value"), 1);

  // A refused write inside the scope fails the commit even when the caller carried on.
  {
    RegistryTransaction tx(Hive::LocalMachine);
    reg.writeInteger("Value", 5);
    Registry gone(Hive::LocalMachine);
    ASSERT_TRUE(gone.openKey("Software\\Temp", true));
    ASSERT_TRUE(reg.deleteKey("Software\\Temp"));
    // EXPECT_THROW catches the refused write, so the scope carries on to the commit that the
    // refusal has already doomed.
    EXPECT_THROW(gone.writeString("x", "y"), RegistryError);
    EXPECT_FALSE(tx.commit());
  }
  EXPECT_EQ(reg.readInteger("Value"), 1);
}

TEST_F(RegistryTest, ATransactionGroupsOnlyItsOwnThreadsWrites) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Mine", 0);
  std::atomic<bool> started{false}, written{false};
  std::thread other;
  {
    RegistryTransaction tx(Hive::LocalMachine);
    reg.writeInteger("Mine", 1);
    // The other thread's write waits for the write lock, outside this transaction.
    other = std::thread([&] {
      Registry r(Hive::LocalMachine);
      started = true;
      ASSERT_TRUE(r.openKey(kKey, false));
      r.writeInteger("Theirs", 1);
      written = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written);
    // Rolling back releases the lock, so the other thread's write goes ahead, and its value lands
    // while Mine returns to 0.
    tx.rollback();
  }
  other.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(reg.readInteger("Mine"), 0);
  EXPECT_EQ(reg.readInteger("Theirs"), 1);
}

TEST_F(RegistryTest, ThreadsSaveAndLoadSideBySide) {
  // Each thread's save is its own transaction; a loading thread sees whole saves only.
  constexpr int kSavers = 3, kSaves = 20, kValues = 45;
  // Each save has its own handle and transaction, and the transaction begins before the key is
  // opened.
  auto saveAll = [](int gen) {
    Registry r(Hive::LocalMachine);
    RegistryTransaction tx(Hive::LocalMachine);
    if (!r.openKey(kKey, true)) return false;
    for (int i = 0; i < kValues; ++i) r.writeInteger('V' + std::to_string(i), gen);
    return tx.commit();
  };
  ASSERT_TRUE(saveAll(0));
  std::atomic<int> failedSaves{0}, torn{0}, savers{kSavers};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSavers; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 1; n <= kSaves; ++n)
        if (!saveAll(t * 1000 + n)) ++failedSaves;
      --savers;
    });
  }
  threads.emplace_back([&] {
    Registry r(Hive::LocalMachine);
    // Each pass of the loop is its own transaction, so all 45 reads come from one snapshot. Any
    // value that differs from V0 counts as torn.
    while (savers > 0) {
      RegistryTransaction tx(Hive::LocalMachine);
      if (!r.openKeyReadOnly(kKey)) continue;
      int first = r.readInteger("V0");
      for (int i = 1; i < kValues; ++i)
        if (r.readInteger('V' + std::to_string(i)) != first) ++torn;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace

TEST_F(RegistryTest, AScopeStaysItsOwnWhileItsThreadReachesThousandsMoreHives) {
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("Value", 1);
  std::thread([&] {
    namespace hive = platform::hive;
    const std::string path = hive::hivePath(Hive::LocalMachine);
    hive::beginScope(path);
    Registry own(Hive::LocalMachine);
    ASSERT_TRUE(own.openKey(kKey, true));
    // The scope opened by beginScope holds this write uncommitted.
    own.writeInteger("Value", 2);  // in the scope: written, not committed
    // The write below holds its scope's state while its body reaches 3,000 more hive files of
    // this thread (the same path twice among them), and marks it failed when the body throws.
    EXPECT_THROW(hive::withHive(Hive::LocalMachine, path, hive::Access::Write,
                                [](hive::Connection&) {
                                  for (int i = 0; i < 3000; ++i) {
                                    const std::string other = "/nonexistent/" + std::to_string(i);
                                    hive::beginScope(other);
                                    hive::beginScope(other);  // the same slot: two deep
                                    EXPECT_TRUE(hive::endScope(other, true));
                                    EXPECT_TRUE(hive::endScope(other, true));
                                    EXPECT_FALSE(hive::endScope(other, true));  // none open
                                  }
                                  // The body ends with a database error, so withHive marks the
                                  // scope as failed and rethrows.
                                  throw hive::DbError{SQLITE_CONSTRAINT, "refused"};
                                }),
                 hive::DbError);
    // scopeFailure returns the failed scope's message, and own still reads its uncommitted 2. The
    // 3,000 other scopes neither replaced nor disturbed this scope.
    EXPECT_EQ(hive::scopeFailure(path), "refused");
    EXPECT_EQ(own.readInteger("Value"), 2);
    // The thread ends with the transaction open: it is rolled back, its lock given up.
  }).join();
  // The thread's exit rolled back its scope, so this thread sees 1 again. The write that follows
  // does not block, because the lock was given up.
  EXPECT_EQ(reg.readInteger("Value"), 1);
  reg.writeInteger("Value", 3);
  Registry reader(Hive::LocalMachine);
  ASSERT_TRUE(reader.openKeyReadOnly(kKey));
  EXPECT_EQ(reader.readInteger("Value"), 3);
}

TEST(HiveScopes, HiveFilesNamedToCollideAreFoundInProportion) {
  // A thread's scopes on 2,000 and 20,000 hive files whose paths share one standard string
  // hash: each scope is found by its path in the thread's table. No file is opened by a
  // scope without a write.
  kvtest::ExpectCollidingNamesInProportion(
      "scopes by path", 2000,
      [](const std::vector<std::string>& paths) {
        // A thread of its own: its table goes with it.
        std::thread([&] {
          // Every scope is opened before any is ended, so the thread's table holds all the paths
          // at once while each one is found again to end it.
          for (const std::string& path : paths) platform::hive::beginScope(path);
          for (const std::string& path : paths) platform::hive::endScope(path, false);
        }).join();
      },
      "/nonexistent/");
}
