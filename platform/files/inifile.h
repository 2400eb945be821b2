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
// A host file may hold a hundred thousand entries: the file is read in one pass, its lines
// kept as places in one buffer, with flat indexes of its sections and keys, so a lookup or
// a write costs the same whatever the size, a save writes the lines out in one pass, and
// the file is held in a small multiple of its size. Deleting a key or erasing a section
// unlinks its lines rather than moving the rest of the file, so deleting every key or
// erasing every section costs time in proportion to the file.
//
// Work that goes through a file in its own order (reading a section key after key,
// deleting every key, erasing every section) finds each name just after the one before,
// without a look at the index: a lookup remembers where it found its name. So a file is
// one thread's at a time, for reading as well.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flatindex/flatindex.h"

namespace platform {

class IniFile {
 public:
  explicit IniFile(std::string path);  // loads the file when it exists
  const std::string& path() const { return path_; }
  // The errno of a file that is there but could not be read (0 when it was read, or is not
  // there): the file then reads as empty, and a save never replaces it.
  int readError() const { return readError_; }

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
  // is then untouched. A file of more lines than the lists can link (half a billion) is not
  // read, nor are writes to it taken: its save fails with EFBIG. A file that could not be
  // read is not replaced by what was read of it: its save fails with the read's error.
  [[nodiscard]] bool save();
  bool modified() const { return modified_; }

 private:
  // The file's lines sit in one buffer (text_) and are known by their place in it; a line
  // written later gets its text at the end of the buffer. Only key and header lines read
  // from the file are lines of their own here: the blank and comment lines after one are its
  // tail (a run of them at the start of the file is one line), their line ends inside its
  // text. Nothing looks into them, and every line here but the first holds two bytes of
  // the file or more. The lines of the preamble and of
  // each section are linked in file order, so a key is added after its section's last key
  // without moving the rest of the file. Names are found through two flat indexes, of the
  // sections by name and of every section's keys by section and name.
  // A line is 24 bytes and a section 8, so that a file of two-byte lines, a header and a key
  // by turns, is held in 15 times its size (19 with lines of 28 and sections of 16). The
  // links are 29 bits: a file of more lines than that (over a gigabyte) is not read, and
  // its save fails (EFBIG) rather than write over it.
  struct Line {
    enum Kind { Blank, Comment, Section, Key, Removed };
    static constexpr uint32_t kMaxLines = (1u << 29) - 2;
    uint32_t atLow = 0;   // its text in text_ (with the high bits)
    uint32_t length = 0;  // without the line end
    // The section that holds it (index + 1), 0 in the preamble.
    uint32_t section : 29 = 0;
    uint32_t atHigh0 : 3 = 0;
    // The next key line of the same name in the section (index + 1), 0 for none; in a
    // section's header, the next section of the same name.
    uint32_t next : 29 = 0;
    uint32_t atHigh1 : 3 = 0;
    uint32_t following : 29 = 0;  // neighbours in the file (index + 1), 0 for none
    uint32_t atHigh2 : 2 = 0;
    bool first : 1 = false;  // the first section or key of its name (the one lookups find)
    // In a section's header, which has no line before it: the names of its keys (keyCount)
    // and whether they are in the key index.
    uint32_t preceding : 29 = 0;
    Kind kind : 3 = Blank;
    uint64_t at() const { return uint64_t(atHigh0 | atHigh1 << 3 | atHigh2 << 6) << 32 | atLow; }
    void setAt(uint64_t at) {
      atLow = uint32_t(at);
      atHigh0 = uint32_t(at >> 32) & 7;
      atHigh1 = uint32_t(at >> 35) & 7;
      atHigh2 = uint32_t(at >> 38) & 3;
    }
  };
  static_assert(sizeof(Line) == 24);
  struct Section {
    uint32_t header;       // its header line
    uint32_t last : 29;    // its last line, the header when it has no other
    uint32_t indexed : 1;  // its keys are in the key index; a few lines are looked through
    uint32_t erased : 1;   // eraseSection took it; it holds no lines any more
  };
  static_assert(sizeof(Section) == 8);
  // The names of a section's keys, kept in its header.
  uint32_t keyCount(const Section& s) const { return lines_[s.header].preceding; }
  void setKeyCount(const Section& s, uint32_t count) { lines_[s.header].preceding = count; }
  // The last key line of a section, after which a new key goes; else its header.
  uint32_t lastKey(const Section& s) const;
  std::string_view textOf(const Line& l) const { return {text_.data() + l.at(), l.length}; }
  // A key or a header without the blank lines that follow it in its text (its tail), and
  // those with the line end before them.
  std::string_view headOf(const Line& l) const;
  std::string_view tailOf(const Line& l) const;
  std::string_view nameOf(const Line& l) const;
  std::string_view valueOf(const Line& l) const;
  static Line::Kind kindOf(std::string_view raw);
  // Whether the line is the header of a section of that name (an index entry of a header
  // erased since may still name it, as deletes and erases leave the indexes in batches).
  bool isSectionNamed(uint32_t line, std::string_view name) const;
  uint32_t findSection(std::string_view name) const;               // index, or kNone
  uint32_t findKey(uint32_t section, std::string_view key) const;  // line, or kNone
  const Line* findKey(const std::string& section, const std::string& key) const;
  uint32_t sectionHash(std::string_view name) const;
  uint32_t keyHash(uint32_t section, std::string_view key) const;
  uint32_t addSection(uint32_t header);
  // Whether the line (the last of a run of blank and comment lines) ends in a blank line.
  bool endsBlank(const Line& l) const;
  // Finds the keys of a section: through the key index when big, else by its first flags.
  void indexKeys(uint32_t section, bool big);
  // Reads the lines of data (the whole file) into the lists and indexes the names.
  void load(std::string data);
  // Whether a line of kind joins the record before it (of kind previous, length bytes from
  // its start to the line's end); emptyRepeat: the line is a header that repeats the one
  // before, and both sections hold nothing but blank lines.
  static bool joins(Line::Kind previous, Line::Kind kind, size_t length, bool emptyRepeat);
  // Whether the header [at, end) of text_ (its line end at nl) reads as head, and the next
  // line that is not blank is a header too, or there is none.
  bool emptyRepeat(size_t at, size_t end, size_t nl, std::string_view head) const;
  // Whether the line l (its text ending at end, its line end at nl) joins the record run.
  bool extendsRecord(const Line& run, const Line& l, size_t end, size_t nl) const;
  // The records and the headers among them that text_ from pos makes.
  std::pair<size_t, size_t> countRecords(size_t pos) const;
  // Reads the records of text_ from pos into the reserved lists and indexes them.
  void readRecords(size_t pos);
  // Links l at the end of the preamble or of the last section, after previous (+ 1).
  void appendRecord(Line l, uint32_t previous);
  // Enters a header read from the file in the index of sections.
  void enterHeader(uint32_t hash, uint32_t at);
  uint32_t newLine(std::string_view raw, uint32_t section);
  void linkAfter(uint32_t at, uint32_t line);  // at == kNone: at the end of the preamble
  void unlink(uint32_t line);
  void setText(Line& l, std::string_view raw);
  Section* lastSection();  // the last section not erased, or none
  // Copies what is left of the file into fresh lists once twice as much is gone as kept
  // (plus some slack), so a file written again and again holds a small multiple of the
  // largest it has been.
  void compactIfWasteful();

  std::string path_;
  std::string text_;
  size_t deadBytes_ = 0;     // bytes of text_ no line uses any more
  size_t deadLines_ = 0;     // lines no longer in the file
  size_t deadSections_ = 0;  // sections erased and not yet dropped
  std::vector<Line> lines_;
  uint32_t preambleFirst_ = 0, preambleLast_ = 0;  // lines before the first section (+ 1)
  std::vector<Section> sections_;                  // in file order, a repeated name included
  FlatIndex sectionIndex_;  // name -> the header of the first section of that name
  FlatIndex keyIndex_;      // section and name -> the first line of that key
  // Where the next lookup in file order would find its name: the section after the last
  // one found, the line after the last key found (+ 1).
  mutable uint32_t nextSection_ = 0, nextKeyLine_ = 0;
  bool modified_ = false;
  bool crlf_ = false;      // the file ends its lines with CR LF
  bool bom_ = false;       // the file starts with a UTF-8 byte-order mark
  bool tooLarge_ = false;  // more lines than a line can link: not read, and never saved
  int readError_ = 0;      // errno of a file that is there but could not be read
};

}  // namespace platform
