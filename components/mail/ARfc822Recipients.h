#pragma once
#include <memory>
#include <string>
#include <vector>

#include "components/mail/ARfc822RecipAddress.h"

class TARfc822Message;

// The recipients of a message, in the order added. Items() outside the range gives nullptr.
class TARfc822Recipients {
 public:
  explicit TARfc822Recipients(TARfc822Message* owner = nullptr) : owner_(owner) {}

  TARfc822Message* GetOwner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TARfc822RecipAddress* Items(int index) const;
  TARfc822RecipAddress* Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Appends one recipient of Type per address of an address-list field value, as the header
  // holds it: the list is split before any encoded word is decoded, at commas outside quoted
  // strings, comments, angle brackets and encoded words, so a display name that decodes to a
  // text with a comma stays one recipient. Each address is then read as SetEncodedAddress
  // reads one.
  void AddAddressList(const std::string& Text, TARfc822AddressType Type);

 private:
  TARfc822Message* owner_;
  std::vector<std::unique_ptr<TARfc822RecipAddress>> items_;
};
