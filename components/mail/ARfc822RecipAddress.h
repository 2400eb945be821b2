/*
 * Wraps one TARfc822Address as a recipient and adds a field type (atTo until set) and a display
 * name. Reads forward directly to the owned address. The setters in the .cpp also refresh
 * displayName_ from ShortAddress, but SetEncodedAddress, SetDisplayName and edits through
 * Address() do not.
 */
#pragma once
#include <string>

#include "components/mail/ARfc822Address.h"

// One recipient: an owned address and its field type.
class TARfc822RecipAddress {
 public:
  TARfc822RecipAddress() = default;

  TARfc822AddressType Type() const { return type_; }
  void SetType(TARfc822AddressType v) { type_ = v; }
  // The display name, or the class name while it is empty.
  std::string GetDisplayName() const;
  // The name is overwritten again by the next address setter or UpdateDisplayName.
  void SetDisplayName(const std::string& v) { displayName_ = v; }

  const std::string& Alias() const { return address_.Alias(); }
  const std::string& Domain() const { return address_.Domain(); }
  const std::string& FullName() const { return address_.FullName(); }
  const std::string& Route() const { return address_.Route(); }
  const std::string& Comment() const { return address_.Comment(); }
  const std::string& ShortAddress() const { return address_.ShortAddress(); }
  const std::string& FullAddress() const { return address_.FullAddress(); }
  const std::string& RouteAddress() const { return address_.RouteAddress(); }
  // Not const, because it forwards to the owned address's EncodedAddress.
  const std::string& EncodedAddress() { return address_.EncodedAddress(); }
  // Every write but that of EncodedAddress names the item after its ShortAddress.
  void SetAlias(const std::string& v);
  void SetDomain(const std::string& v);
  void SetFullName(const std::string& v);
  void SetRoute(const std::string& v);
  void SetComment(const std::string& v);
  void SetShortAddress(const std::string& v);
  void SetFullAddress(const std::string& v);
  void SetRouteAddress(const std::string& v);
  // Leaves displayName_ as it was. Call UpdateDisplayName afterwards, as AddAddressList does after
  // parsing through Address().
  void SetEncodedAddress(const std::string& v) { address_.SetEncodedAddress(v); }

  TARfc822Address& Address() { return address_; }
  // Public so that code that edits Address() directly can bring the name back in line.
  void UpdateDisplayName() { displayName_ = address_.ShortAddress(); }

 private:
  std::string displayName_;
  TARfc822Address address_;
  // The field type a new recipient has until SetType is called.
  TARfc822AddressType type_ = atTo;
};
