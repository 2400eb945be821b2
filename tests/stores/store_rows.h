#pragma once
// The paths of the programs that store, overwrite or delete a user's data, each a row of the
// failing-call walk (tests/harness/failing_call.h), grouped by the family that owns them.
// Every row runs in the folder it is given, which is the stage's KELVANE_ROOT: the machine's
// files (hives, host file) live there too.
#include <string>
#include <vector>

#include "tests/harness/failing_call.h"

namespace storerows {

std::vector<kvtest::FailingCallRow> MailRows();
std::vector<kvtest::FailingCallRow> FileRows();
std::vector<kvtest::FailingCallRow> SettingsRows();
std::vector<kvtest::FailingCallRow> LogRows();
std::vector<kvtest::FailingCallRow> LanguageRows();

// The file's bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);
// Makes the file (and its folder) with these bytes.
void WriteText(const std::string& path, const std::string& text);
// The failure as the walk wants it: the text given, or the system's words for errno.
kvtest::Outcome Saved(bool ok, const std::string& text = std::string());

}  // namespace storerows
