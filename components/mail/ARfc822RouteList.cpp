/*
 * Keeps routes as owned pointers in the order added. Add appends an empty route and returns it;
 * Items and Delete reject indexes out of range.
 */
#include "components/mail/ARfc822RouteList.h"

TARfc822Route* TARfc822RouteList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TARfc822Route* TARfc822RouteList::Add() {
  items_.push_back(std::make_unique<TARfc822Route>());
  return items_.back().get();
}

void TARfc822RouteList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}
