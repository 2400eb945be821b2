/*
 * Declares the list of a message's routes, which owns its TARfc822Route items and holds a pointer
 * to its owning message.
 */
#pragma once
#include <memory>
#include <vector>

#include "components/mail/ARfc822Route.h"

class TARfc822Message;

class TARfc822RouteList {
 public:
  explicit TARfc822RouteList(TARfc822Message* owner = nullptr) : owner_(owner) {}
  TARfc822Message* GetOwner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TARfc822Route* Items(int index) const;
  TARfc822Route* Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

 private:
  /* Only stored and returned; the list does not own the message. */
  TARfc822Message* owner_;
  std::vector<std::unique_ptr<TARfc822Route>> items_;
};
