#pragma once
// The attributes of a file as TAFileInfo reports them: the kinds, and a set of them.
#include <cstdint>

enum TAFileAttrType : uint8_t {
  fatReadOnly,
  fatHidden,
  fatSysFile,
  fatVolumeID,
  fatDirectory,
  fatArchive,
  fatAnyFile
};

// A set of TAFileAttrType.
class TAFileAttrs {
 public:
  bool Contains(TAFileAttrType a) const { return (bits_ >> a) & 1u; }
  void Include(TAFileAttrType a) { bits_ |= 1u << a; }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TAFileAttrs&) const = default;

 private:
  uint32_t bits_ = 0;
};
