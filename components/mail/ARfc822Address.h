#pragma once
// Mail addresses of the internet message model: one address held as five parts (local part,
// domain, display name, source route, comment) with the text forms derived from them after
// every change. The originator's view on one address is TARfc822OrigAddress, the recipients
// (filled from the value of an address-list field: "To", "Cc", "Bcc") TARfc822Recipients.
#include <cstdint>
#include <string>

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
