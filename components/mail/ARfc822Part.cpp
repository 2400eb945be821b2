#include "components/mail/ARfc822Parts.h"

#include <unistd.h>

#include <algorithm>

std::string TARfc822Part::GetDisplayName() const {
  return displayName_.empty() ? std::string("TARfc822Part") : displayName_;
}

int TARfc822Part::ReadData(int Handle, char* Buffer, int Count) {
  if (!Buffer || Count <= 0) return 0;
  if (readPos_ <= 0) readPos_ = startPos_;
  if (lseek(Handle, readPos_, SEEK_SET) < 0) return -1;
  const int64_t left = startPos_ + size_ - readPos_;
  if (left <= 0) return 0;
  const int n =
      ReadFileBlock(Handle, Buffer, static_cast<int>(std::min<int64_t>(Count, left)), encrypted_);
  if (n > 0) readPos_ += n;
  return n;
}

TARfc822Part* TARfc822PartList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TARfc822Part* TARfc822PartList::Add() {
  items_.push_back(std::make_unique<TARfc822Part>());
  return items_.back().get();
}

void TARfc822PartList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}
