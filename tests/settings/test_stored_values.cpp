// Every value the settings load reads, in every form it can be found in (missing, another
// type, empty, not Base64, another key's cipher text, negative, 0, 2^32-1, 1 MB, not UTF-8),
// beside a sound configuration: the load reads all the rest, gives the value as it is stored
// where it can use it and its default (a password: empty) where it cannot, names it once
// then, and a save of what it gave leaves every stored value as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "platform/core/paths.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#include "tests/harness/stored_values.h"

namespace {

using kvtest::StoredForm;
using kvtest::StoredKind;
using kvtest::StoredRow;

// Values whose default is made from another (the program's folder, the install path).
bool derived(const kvtest::StoredSetting& v) {
  static const std::set<std::string> names{"InstallPath", "LogPath", "SmtpSuccessTemplate",
                                           "SmtpErrorTemplate", "Item1"};
  return names.count(v.name) != 0;
}

// What the setting of a row holds after the load: the default where the value is missing or
// cannot be used, the stored value where it can (the texts and plain numbers; the flag words
// and ScheduleTime have fields of their own making).
std::optional<std::string> expectedField(const StoredRow& row, const TAKelvaneSettings& defaults) {
  const kvtest::StoredSetting& v = *row.value;
  if (row.form == StoredForm::Missing || !row.Usable())
    return derived(v) ? std::nullopt : std::optional(v.field(defaults));
  if (v.kind == StoredKind::Text && !derived(v)) {
    if (row.form == StoredForm::Empty) return std::string();
    if (row.form == StoredForm::Megabyte) return std::string(size_t{1} << 20, 'A');
    return std::nullopt;  // not UTF-8: compared as stored by the save below
  }
  const std::string name = v.name;
  if (v.kind == StoredKind::Number && name != "Flags" && name != "Options" && name != UserViewValue)
    return row.form == StoredForm::Negative ? "-5" : row.form == StoredForm::Zero ? "0" : "-1";
  return std::nullopt;
}

}  // namespace

TEST(StoredValues, EveryValueInEveryFormCostsOnlyItself) {
  const auto rows = kvtest::StoredRows(kvtest::SettingsValues());
  kvtest::Stage stage;
  const TAKelvaneSettings defaults;
  for (const StoredRow& row : rows) {
    SCOPED_TRACE(row.Name());
    platform::Registry(platform::Hive::LocalMachine).deleteKey(SettingsKey);
    platform::Registry(platform::Hive::CurrentUser).deleteKey(UserKey);
    kvtest::StoreSoundSettings(stage.dir(), stage.dir() + "/Log");
    TAKelvaneSettings sound;
    sound.Load();
    ASSERT_TRUE(sound.Notes.empty()) << platform::englishTexts(sound.Notes)[0];
    kvtest::StoreRow(row, stage.dir());
    const auto before = kvtest::StoredState();

    TAKelvaneSettings s;
    ASSERT_NO_THROW(s.Load());
    for (const auto& v : kvtest::SettingsValues()) {
      if (&v == row.value) continue;
      EXPECT_EQ(v.field(s), v.field(sound)) << v.name << " changed";
    }
    if (const auto want = expectedField(row, defaults)) {
      EXPECT_TRUE(row.value->field(s) == *want)
          << row.value->name << " reads as " << row.value->field(s).substr(0, 60);
    }
    const auto notes = platform::englishTexts(s.Notes);
    EXPECT_EQ(notes.size(), row.Usable() ? 0u : 1u) << (notes.empty() ? "" : notes[0]);
    EXPECT_EQ(kvtest::Namings(notes, *row.value), row.Usable() ? 0 : 1);
    // A password's note names it; it never shows what is stored.
    if (row.value->kind == StoredKind::Secret && row.form != StoredForm::OtherType &&
        !notes.empty()) {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKeyReadOnly(SettingsKey));
      const std::string stored = reg.readString(row.value->name);
      const std::string tail = stored.substr(stored.size() - std::min<size_t>(stored.size(), 8));
      EXPECT_EQ(notes[0].find(tail), std::string::npos) << notes[0];
    }

    ASSERT_TRUE(s.Save());
    auto after = kvtest::StoredState();
    if (row.form == StoredForm::Missing) {
      // A missing value is stored with what it read as, and reads the same again.
      TAKelvaneSettings again;
      again.Load();
      EXPECT_TRUE(again.Notes.empty());
      EXPECT_EQ(row.value->field(again), row.value->field(s));
      after.erase(kvtest::StoredName(*row.value));
    }
    EXPECT_EQ(kvtest::StoredDifferences(before, after), "");
  }
}
