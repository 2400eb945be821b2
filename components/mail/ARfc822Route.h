#pragma once
// One trace entry of a message: a "Received" field split into its clauses and written back.
#include <string>

#include "components/mail/ARfc822DateTime.h"

// One "Received" field of a message.
class TARfc822Route {
 public:
  TARfc822Route() = default;

  // The display name, or the class name while it is empty.
  std::string GetDisplayName() const;
  void SetDisplayName(const std::string& v) { displayName_ = v; }

  const std::string& FromHost() const { return fromHost_; }
  void SetFromHost(const std::string& v) { fromHost_ = v; }
  const std::string& FromIp() const { return fromIp_; }
  void SetFromIp(const std::string& v) { fromIp_ = v; }
  const std::string& ByHost() const { return byHost_; }
  // Also names the entry.
  void SetByHost(const std::string& v) {
    byHost_ = v;
    displayName_ = v;
  }
  const std::string& ByProduct() const { return byProduct_; }
  void SetByProduct(const std::string& v) { byProduct_ = v; }
  const std::string& ToAddress() const { return toAddress_; }
  void SetToAddress(const std::string& v) { toAddress_ = v; }
  // Position among the message's "Received" fields; -1 until taken from or written to a header.
  int Index() const { return index_; }
  void SetIndex(int v) { index_ = v; }
  TARfc822DateTime& Date() { return date_; }

  // Replaces the fields by the clauses of a "Received" value.
  void ParseReceived(const std::string& Text);
  // The value built from the fields; Folded starts the "by" and "for" clauses on lines of
  // their own.
  std::string ReceivedText(bool Folded);

 private:
  std::string displayName_, fromHost_, fromIp_, byHost_, byProduct_, toAddress_;
  int index_ = -1;
  TARfc822DateTime date_;
};
