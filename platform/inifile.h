#pragma once
// INI files with the platform's profile semantics: sections and keys without regard to case,
// the first match wins, order kept, values trimmed, ";" comment lines, writes in place and an
// atomic save. The host file and the language files rely on values being taken verbatim
// (a comma or a quote inside a value is just a character).
#include <string>
#include <vector>

namespace platform {

class IniFile {
 public:
  explicit IniFile(std::string path);  // loads the file when it exists
  const std::string& path() const { return path_; }

  bool sectionExists(const std::string& section) const;
  bool valueExists(const std::string& section, const std::string& key) const;
  std::string readString(const std::string& section, const std::string& key,
                         const std::string& def = "") const;
  int readInteger(const std::string& section, const std::string& key, int def = 0) const;
  bool readBool(const std::string& section, const std::string& key, bool def = false) const;
  std::vector<std::string> sections() const;                      // file order
  std::vector<std::string> keys(const std::string& section) const;  // file order
  // "key=value" lines of a section, as ReadSectionValues gives them.
  std::vector<std::string> sectionValues(const std::string& section) const;

  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);
  void writeBool(const std::string& section, const std::string& key, bool value);
  void eraseSection(const std::string& section);
  void deleteKey(const std::string& section, const std::string& key);

  // Writes the file atomically (temporary file, fsync, rename). False on failure.
  bool save();
  bool modified() const { return modified_; }

 private:
  std::string path_;
  std::vector<std::string> lines_;
  bool modified_ = false;
};

}  // namespace platform
