#pragma once
// The body structure of an internet message: a flat list of part records, each saying
// where a part lies in the message file (start offset, size, lines), how it hangs in the
// MIME tree (its number and its parent's) and how its content is declared. The body itself
// stays in the file; ReadData reads a part's bytes back through the open file.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/mail/ARfc822Content.h"

class TARfc822Message;

enum TARfc822PartType : uint8_t { ptBinary = 0, ptMime = 1, ptUuCode = 2, ptBinHex = 3 };

class TARfc822Part {
 public:
  TARfc822Part() = default;

  // The display name, or the class name while it is empty.
  std::string GetDisplayName() const;
  void SetDisplayName(const std::string& v) { displayName_ = v; }

  // The file name declared for the part (content value, or the name of an encoded block).
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& v) { fileName_ = v; }
  // The message file the part lies in.
  const std::string& SourceFileName() const { return sourceFileName_; }
  void SetSourceFileName(const std::string& v) { sourceFileName_ = v; }
  TStrings& Data() { return data_; }
  void SetData(const TStrings& lines) { data_ = lines; }
  TARfc822Content& Content() { return content_; }
  const TARfc822Content& Content() const { return content_; }
  // Byte offset of the part's first line in the message file.
  int64_t StartPos() const { return startPos_; }
  void SetStartPos(int64_t v) { startPos_ = v; }
  int64_t Size() const { return size_; }
  void SetSize(int64_t v) { size_ = v; }
  int Lines() const { return lines_; }
  void SetLines(int v) { lines_ = v; }
  int Id() const { return id_; }
  void SetId(int v) { id_ = v; }
  int ParentId() const { return parentId_; }
  void SetParentId(int v) { parentId_ = v; }
  // The part's bytes are stored scrambled.
  bool Encrypted() const { return encrypted_; }
  void SetEncrypted(bool v) { encrypted_ = v; }
  TARfc822PartType Type() const { return type_; }
  void SetType(TARfc822PartType v) { type_ = v; }

  // The next piece of the part's bytes (at most Count) from the open message file, from
  // where the last call stopped; 0 at the end of the part, what read returned on failure.
  int ReadData(int Handle, char* Buffer, int Count);

 private:
  std::string displayName_, fileName_, sourceFileName_;
  TStrings data_;
  TARfc822Content content_;
  int64_t startPos_ = 0;
  int64_t size_ = 0;
  int64_t readPos_ = 0;
  int lines_ = 0;
  int id_ = 0;
  int parentId_ = 0;
  bool encrypted_ = false;
  TARfc822PartType type_ = ptBinary;
};
