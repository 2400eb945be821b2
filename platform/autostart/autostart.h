#pragma once
// Programs that start when a user logs on. The registry's Run values (HKLM
// Software\Microsoft\Windows\CurrentVersion\Run) say what is to start; the desktop starts
// what the XDG autostart folder lists, so every Run value the programs write or delete is
// mirrored to an entry "<value name>.desktop" there. The folder is /etc/xdg/autostart, or
// $KELVANE_ROOT/xdg/autostart on a stage. Entries are written atomically; a failure returns
// false with the reason in *error.
#include <string>
#include <vector>

namespace platform::autostart {

// The folder of the entries (not created).
std::string autostartDir();
// Full path of the entry of a Run value.
std::string entryPath(const std::string& valueName);

// The Exec line's form of one argument: always in double quotes, with the characters the
// desktop-entry format reserves escaped, so a blank, quote, "$" or "%" in a path stays part
// of it. A control character cannot be written (false).
bool quoteExecArgument(const std::string& argument, std::string& quoted);

// Writes (or replaces) the entry of a Run value that starts argv[0] with the arguments after
// it; name is what the desktop shows.
[[nodiscard]] bool writeEntry(const std::string& valueName, const std::string& name,
                              const std::vector<std::string>& argv, std::string* error = nullptr);
// Removes the entry of a Run value; true when it is gone (also when there was none).
bool removeEntry(const std::string& valueName, std::string* error = nullptr);

}  // namespace platform::autostart
