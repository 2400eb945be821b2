/*
 * Wraps one TARfc822Address as the message's originator. Each accessor forwards to the owned
 * address_, so reads and writes share its state. SetFullAddress is the only member that does more
 * than forward: it empties the encoded form before passing the text on. Address() gives access to
 * the inner object for anything the wrapper does not forward.
 */
#pragma once
#include <string>

#include "components/mail/ARfc822Address.h"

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
  // Not const, unlike the other reads, because it forwards to the owned address's EncodedAddress.
  const std::string& EncodedAddress() { return address_.EncodedAddress(); }
  void SetEncodedAddress(const std::string& v) { address_.SetEncodedAddress(v); }

  // The reference points into this object and is valid only while the originator lives.
  TARfc822Address& Address() { return address_; }

 private:
  // Holds all of the originator's state; the wrapper keeps no field of its own.
  TARfc822Address address_;
};
