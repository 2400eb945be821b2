/*
 * Mirrors Run values to XDG autostart entries. entryPath names the file from the value name.
 * writeEntry builds a desktop entry, quoting the Exec line one argument at a time with
 * quoteExecArgument, and writes it atomically. removeEntry deletes the entry. On failure a
 * function returns false, with the reason in the error string when one is given.
 */
#include "platform/autostart/autostart.h"

#include <cerrno>
#include <cstdio>

#include "platform/core/paths.h"
#include "platform/files/files.h"

namespace platform::autostart {

namespace {

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above pass, so UTF-8
// text is accepted.
bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string autostartDir() {
  const std::string root = stageRoot();
  // An empty stage root selects the system folder.
  return root.empty() ? std::string("/etc/xdg/autostart") : root + "/xdg/autostart";
}

std::string entryPath(const std::string& valueName) {
  return autostartDir() + "/" + valueName + ".desktop";
}

bool quoteExecArgument(const std::string& argument, std::string& quoted) {
  if (hasControl(argument)) return false;
  // The quoting rule of the Exec key first, then the string rule of every value (which
  // doubles the backslashes once more), then the field-code rule for "%".
  std::string inner;
  for (char c : argument) {
    // The argument a"b%c becomes a\"b%c here, and then "a\\"b%%c" in the loop below.
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    inner += c;
  }
  std::string value = "\"";
  for (char c : inner) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  value += '"';
  quoted = value;
  return true;
}

bool writeEntry(const std::string& valueName, const std::string& name,
                const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    setError(error, "no program to start");
    return false;
  }
  std::string exec;
  for (const std::string& a : argv) {
    std::string q;
    if (!quoteExecArgument(a, q)) {
      setError(error, "a control character in \"" + a + "\" cannot be written");
      return false;
    }
    if (!exec.empty()) exec += ' ';
    exec += q;
  }
  // A control character would break the Name= line, so the value name is shown instead.
  std::string title = hasControl(name) ? valueName : name;
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      title +
      "\n"
      "Exec=" +
      exec +
      "\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  const std::string dir = autostartDir();
  if (!forceDirectories(dir)) {
    setError(error, dir + ": " + systemErrorText(errno));
    return false;
  }
  const std::string path = entryPath(valueName);
  if (!writeFileAtomic(path, text, 0644)) {
    setError(error, path + ": " + systemErrorText(errno));
    return false;
  }
  return true;
}

bool removeEntry(const std::string& valueName, std::string* error) {
  const std::string path = entryPath(valueName);
  // A missing entry counts as removed; errno is consulted only when remove failed.
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
  setError(error, path + ": " + systemErrorText(errno));
  return false;
}

}  // namespace platform::autostart
