// The endpoints of one reading of the active ports.
#include "components/hosttools/AOpenPortList.h"

// An index out of range gives nullptr rather than failing.
TAPortData* TAOpenPortList::Data(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

// Only the pointer is replaced; the entry it held is not freed.
void TAOpenPortList::SetData(int Index, TAPortData* Value) {
  if (Index >= 0 && Index < Count()) items_[static_cast<size_t>(Index)] = Value;
}

TAPortData* TAOpenPortList::AddData() {
  items_.push_back(new TAPortData);
  return items_.back();
}

// Frees the entry, then closes the gap, so every later index moves down by one.
void TAOpenPortList::DeleteData(int Index) {
  if (Index < 0 || Index >= Count()) return;
  delete items_[static_cast<size_t>(Index)];
  items_.erase(items_.begin() + Index);
}

void TAOpenPortList::FreeAll() {
  for (TAPortData* p : items_) delete p;
  items_.clear();
}
