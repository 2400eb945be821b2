#pragma once
#include <memory>
#include <vector>

#include "components/mail/ARfc822Part.h"

class TARfc822Message;

// The parts in the order the scans found them (a parent before its children). Items()
// outside the range gives nullptr.
class TARfc822PartList {
 public:
  explicit TARfc822PartList(TARfc822Message* owner = nullptr) : owner_(owner) {}
  TARfc822Message* GetOwner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TARfc822Part* Items(int index) const;
  TARfc822Part* Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

 private:
  TARfc822Message* owner_;
  std::vector<std::unique_ptr<TARfc822Part>> items_;
};
