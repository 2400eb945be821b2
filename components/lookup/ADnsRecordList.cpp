/*
 * Records live as raw pointers in message order: AddRecord allocates each one, Record and
 * SetRecord check the index, and FreeRecords deletes every record and empties the list.
 */
#include "components/lookup/ADnsRecordList.h"

TADnsRecord* TADnsRecordList::Record(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

void TADnsRecordList::SetRecord(int Index, TADnsRecord* Value) {
  if (Index >= 0 && Index < Count()) items_[static_cast<size_t>(Index)] = Value;
}

TADnsRecord* TADnsRecordList::AddRecord() {
  items_.push_back(new TADnsRecord);
  return items_.back();
}

void TADnsRecordList::FreeRecords() {
  for (TADnsRecord* r : items_) delete r;
  items_.clear();
}
