#pragma once
// INI files with the platform's profile semantics: sections and keys without regard to case,
// the first match wins, order kept, values trimmed, ";" comment lines, writes in place and an
// atomic save. The host file and the language files rely on values being taken verbatim
// (a comma or a quote inside a value is just a character).
//
// Reading follows the profile functions: blanks around sections, keys and values are
// dropped; one pair of matching quotes (" or ') around a whole value is removed, as the
// system does; a line starting with ";" is a comment; a second section or key of the same
// name is never seen (the first wins), and a write changes the first. The file's bytes are
// kept as they are: the host and language files may be in Windows-1252, so a caller that
// shows a value passes it through toUtf8FromLegacy (files.h), which also copes with a file
// where values of both encodings meet. Line ends (CR LF or LF) and a UTF-8 byte-order mark
// are kept on save.
//
// A host file may hold a hundred thousand entries: the file is read in one pass into its
// sections, each with an index of its keys, so a lookup or a write costs the same whatever
// the size, and a save writes the lines out in one pass. Deleting a key or erasing a
// section marks its lines gone rather than moving the rest of the file, so deleting every
// key or erasing every section costs time in proportion to the file.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class IniFile {
 public:
  explicit IniFile(std::string path);  // loads the file when it exists
  const std::string& path() const { return path_; }

  // True when the section holds at least one key, as the class library decides it.
  bool sectionExists(const std::string& section) const;
  bool valueExists(const std::string& section, const std::string& key) const;
  std::string readString(const std::string& section, const std::string& key,
                         const std::string& def = "") const;
  // Decimal, or hexadecimal after "0x" or "$"; def when the value is not a 32-bit number.
  int readInteger(const std::string& section, const std::string& key, int def = 0) const;
  // A number other than 0 is true; written as "1" and "0".
  bool readBool(const std::string& section, const std::string& key, bool def = false) const;
  std::vector<std::string> sections() const;                        // file order
  std::vector<std::string> keys(const std::string& section) const;  // file order
  // "key=value" lines of a section, as ReadSectionValues gives them.
  std::vector<std::string> sectionValues(const std::string& section) const;

  // Replaces the value in place, or appends the key at the end of its section (a new
  // section at the end of the file). A line break in a name or value becomes a blank, so
  // a value can never add lines of its own to the file.
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);
  void writeBool(const std::string& section, const std::string& key, bool value);
  // Removes every section of that name with all its lines.
  void eraseSection(const std::string& section);
  // Removes the key (each line of it) from the section.
  void deleteKey(const std::string& section, const std::string& key);

  // Writes the file atomically (temporary file, fsync, rename), keeping the file's mode.
  // True without writing when nothing changed. False (errno set) on failure; the old file
  // is then untouched.
  bool save();
  bool modified() const { return modified_; }

 private:
  // One line of the file, without its line end, with the bounds of its section or key name
  // and of its value.
  // The first and the last of the lines or sections of one name.
  struct Named {
    uint32_t first, last;
  };
  struct Line {
    enum Kind : uint8_t { Blank, Comment, Section, Key, Removed };
    std::string raw;
    Kind kind = Blank;
    bool first = false;  // the first section or key of its name (the one lookups find)
    uint32_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0;
    // The next key line of the same name in the section (index + 1), 0 for none; in a
    // section's header, the next section of the same name.
    uint32_t next = 0;
    std::string name() const { return raw.substr(nameAt, nameLength); }
  };
  // A section's header and its lines: those up to its last key, then the comments and
  // blank lines that lead into the next section (a new key goes between the two). Keys
  // deleted since the last tidy stay in the body as Removed lines.
  struct Section {
    Line header;
    std::vector<Line> body, tail;
    // Folded name -> first line in body; only for a body of more than a few lines, which
    // smaller ones look through instead (most sections of a file are small).
    // The last line of a name lets a repeated key join its chain.
    std::unique_ptr<std::unordered_map<std::string, Named>> keys;
    uint32_t keyCount = 0;  // the names of the section's keys
    bool erased = false;    // eraseSection took it; it holds no lines any more
    bool untidy = false;    // the body holds Removed lines
  };
  static size_t firstKey(const Section& s, const std::string& folded);
  static Line parse(std::string raw);
  static std::string fold(const std::string& name);
  const Section* find(const std::string& section) const;
  const Line* findKey(const std::string& section, const std::string& key) const;
  void indexSections();
  static void indexKeys(Section& s);
  // Drops the Removed lines of a section and moves the lines after its last key to the tail.
  static void tidy(Section& s);
  Section* lastSection();  // the last section not erased, or none
  void addLine(std::string raw);

  std::string path_;
  std::vector<Line> preamble_;     // lines before the first section
  std::vector<Section> sections_;  // in file order, a repeated name included
  // Folded name -> the first section of that name and the last (to chain the next).
  std::unordered_map<std::string, Named> sectionIndex_;
  bool modified_ = false;
  bool crlf_ = false;  // the file ends its lines with CR LF
  bool bom_ = false;   // the file starts with a UTF-8 byte-order mark
};

}  // namespace platform
