#pragma once
// File information: given a file name, TAFileInfo gathers the file's times, size, attributes
// and program type and the texts of its version information, and compares dotted version
// numbers.
//
// Version information on this platform: our build writes it into each program file as an
// ELF note (AFileInfoNote.h), so any of our programs, wherever it lies and whoever asks, has
// its texts; a file without that note has none (VersionValid false, the texts empty). Language
// is the name that the machine's keyboard-layout table in the registry gives the note's
// language identifier, empty where the table has none.
//
// Attributes are taken from what the file system knows: fatReadOnly when nobody may write
// the file, fatHidden for a name beginning with ".", fatDirectory for a folder. The file
// system has no system, volume-label or archive mark, so fatSysFile, fatVolumeID and
// fatArchive never appear. A file whose attributes cannot be read has none.
#include <cstdint>
#include <string>

#include "components/system/AFileAttrs.h"
#include "platform/core/datetime.h"

enum TAApplicationType : uint8_t { atUnknown, atWin32, atWin16, atDos };

class TAFileInfo {
 public:
  using TDateTime = platform::TDateTime;

  TAFileInfo() = default;

  const std::string& FileName() const { return fileName_; }
  // Gathers everything below for the file; an empty name leaves it all empty.
  void SetFileName(const std::string& Name);

  bool VersionValid() const { return versionValid_; }
  // Local time, to the millisecond; 0 when not known (the file did not open, or the file
  // system records no creation time).
  TDateTime CreationTime() const { return creationTime_; }
  TDateTime LastAccessTime() const { return lastAccessTime_; }
  TDateTime LastWriteTime() const { return lastWriteTime_; }
  int64_t Size() const { return size_; }
  TAFileAttrs Attr() const { return attr_; }
  const std::string& CompanyName() const { return companyName_; }
  const std::string& InternalName() const { return internalName_; }
  const std::string& OrigFileName() const { return origFileName_; }
  const std::string& FileDescription() const { return fileDescription_; }
  const std::string& FileVersion() const { return fileVersion_; }
  const std::string& LegalCopyright() const { return legalCopyright_; }
  const std::string& LegalTrademarks() const { return legalTrademarks_; }
  const std::string& ProductName() const { return productName_; }
  const std::string& ProductVersion() const { return productVersion_; }
  const std::string& Comments() const { return comments_; }
  const std::string& Language() const { return language_; }
  TAApplicationType AppType() const { return appType_; }
  const std::string& LanguageCode() const { return languageCode_; }

  // -1 when First is the lower version, 1 when it is the higher, 0 when they are equal. Up to
  // four numbers separated by "." are compared; a missing or unreadable part counts 0.
  static int CompareVersion(const std::string& First, const std::string& Second);

 private:
  void Clear();

  std::string fileName_;
  bool versionValid_ = false;
  TDateTime creationTime_ = 0, lastAccessTime_ = 0, lastWriteTime_ = 0;
  int64_t size_ = 0;
  TAFileAttrs attr_;
  std::string companyName_, internalName_, origFileName_, fileDescription_, fileVersion_,
      legalCopyright_, legalTrademarks_, productName_, productVersion_, comments_, language_,
      languageCode_;
  TAApplicationType appType_ = atUnknown;
};
