#pragma once
#include <vector>

#include "components/lookup/ADnsRecord.h"

// The records of a response, in message order. The list frees no record itself; the
// response frees them (FreeRecords).
class TADnsRecordList {
 public:
  TADnsRecordList() = default;
  ~TADnsRecordList() = default;
  TADnsRecordList(const TADnsRecordList&) = delete;
  TADnsRecordList& operator=(const TADnsRecordList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // nullptr outside 0..Count-1.
  TADnsRecord* Record(int Index) const;
  // Ignored outside 0..Count-1; the record it replaces is not freed.
  void SetRecord(int Index, TADnsRecord* Value);
  TADnsRecord* AddRecord();
  void FreeRecords();

 private:
  std::vector<TADnsRecord*> items_;
};
