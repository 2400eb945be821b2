/*
 * Keeps parts as owned pointers. Add appends an empty part and returns it; Items and Delete do
 * nothing harmful for an index out of range.
 */
#include "components/mail/ARfc822PartList.h"

TARfc822Part* TARfc822PartList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TARfc822Part* TARfc822PartList::Add() {
  items_.push_back(std::make_unique<TARfc822Part>());
  return items_.back().get();
}

void TARfc822PartList::Delete(int index) {
  // Erasing destroys the part, so earlier pointers to it dangle.
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}
