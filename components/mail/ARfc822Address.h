#pragma once
// Mail addresses of the internet message model: one address held as five parts (local part,
// domain, display name, source route, comment) with the text forms derived from them after
// every change; the originator's view on one address; and the recipients, filled from the
// value of an address-list field ("To", "Cc", "Bcc").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TARfc822Message;

enum TARfc822AddressType : uint8_t { atTo = 0, atCc = 1, atBcc = 2 };

class TARfc822Address {
 public:
  TARfc822Address() = default;

  const std::string& Alias() const { return alias_; }
  const std::string& Domain() const { return domain_; }
  const std::string& FullName() const { return fullName_; }
  const std::string& Route() const { return route_; }
  const std::string& Comment() const { return comment_; }
  // Alias "@" Domain (the alias quoted when it was given quoted or holds a character an atom
  // cannot).
  const std::string& ShortAddress() const { return shortAddress_; }
  // Display name, comment and address as a header writes them.
  const std::string& FullAddress() const { return fullAddress_; }
  // Route ":" ShortAddress, or ShortAddress without a route.
  const std::string& RouteAddress() const { return routeAddress_; }
  // The last form written, or the one built with encoded words at the first read after it
  // was emptied; later changes of the parts do not touch it until it is written again.
  const std::string& EncodedAddress();

  // Each stores the part unchanged and derives the text forms.
  void SetAlias(const std::string& v);
  void SetDomain(const std::string& v);
  void SetFullName(const std::string& v);
  void SetRoute(const std::string& v);
  void SetComment(const std::string& v);
  // Parse an address text: ShortAddress replaces none of comment, display name and route;
  // FullAddress replaces comment and display name; RouteAddress the route only.
  void SetShortAddress(const std::string& v) { ParseAddress(v, false, false, false); }
  void SetFullAddress(const std::string& v) { ParseAddress(v, true, true, false); }
  void SetRouteAddress(const std::string& v) { ParseAddress(v, false, false, true); }
  // Stores the text as the encoded form and parses it as a header holds it (ParseAddress
  // with Encoded).
  void SetEncodedAddress(const std::string& v);

  // Copies the five parts (not the encoded form).
  void Assign(const TARfc822Address& source);

  // Parses Text into the parts (a text without "@" after its first character changes none)
  // and derives the text forms. With Encoded, Text is an address as a header field holds it:
  // its structure is read first and the encoded words of each part decoded after, so a
  // display name or comment whose words decode to "<", "(" or a quote stays what it is.
  void ParseAddress(const std::string& Text, bool ReplaceComment, bool ReplaceFullName,
                    bool ReplaceRoute, bool Encoded = false);
  void BuildEncodedAddress();

 private:
  void Derive();

  std::string alias_, domain_, fullName_, route_, comment_;
  std::string shortAddress_, fullAddress_, routeAddress_;
  std::string encoded_;
  bool quotedAlias_ = false;  // the local part was parsed from a quoted string
};

// The message's originator: one owned address, without route.
class TARfc822OrigAddress {
 public:
  TARfc822OrigAddress() = default;

  const std::string& Alias() const { return address_.Alias(); }
  void SetAlias(const std::string& v) { address_.SetAlias(v); }
  const std::string& Domain() const { return address_.Domain(); }
  void SetDomain(const std::string& v) { address_.SetDomain(v); }
  const std::string& FullName() const { return address_.FullName(); }
  void SetFullName(const std::string& v) { address_.SetFullName(v); }
  const std::string& Comment() const { return address_.Comment(); }
  void SetComment(const std::string& v) { address_.SetComment(v); }
  const std::string& ShortAddress() const { return address_.ShortAddress(); }
  void SetShortAddress(const std::string& v) { address_.SetShortAddress(v); }
  const std::string& FullAddress() const { return address_.FullAddress(); }
  // Empties the encoded form first, so the next read builds it from the new parts.
  void SetFullAddress(const std::string& v);
  const std::string& EncodedAddress() { return address_.EncodedAddress(); }
  void SetEncodedAddress(const std::string& v) { address_.SetEncodedAddress(v); }

  TARfc822Address& Address() { return address_; }

 private:
  TARfc822Address address_;
};

// One recipient: an owned address and its field type.
class TARfc822RecipAddress {
 public:
  TARfc822RecipAddress() = default;

  TARfc822AddressType Type() const { return type_; }
  void SetType(TARfc822AddressType v) { type_ = v; }
  // The display name, or the class name while it is empty.
  std::string GetDisplayName() const;
  void SetDisplayName(const std::string& v) { displayName_ = v; }

  const std::string& Alias() const { return address_.Alias(); }
  const std::string& Domain() const { return address_.Domain(); }
  const std::string& FullName() const { return address_.FullName(); }
  const std::string& Route() const { return address_.Route(); }
  const std::string& Comment() const { return address_.Comment(); }
  const std::string& ShortAddress() const { return address_.ShortAddress(); }
  const std::string& FullAddress() const { return address_.FullAddress(); }
  const std::string& RouteAddress() const { return address_.RouteAddress(); }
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
  void SetEncodedAddress(const std::string& v) { address_.SetEncodedAddress(v); }

  TARfc822Address& Address() { return address_; }
  void UpdateDisplayName() { displayName_ = address_.ShortAddress(); }

 private:
  std::string displayName_;
  TARfc822Address address_;
  TARfc822AddressType type_ = atTo;
};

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
