#pragma once
#include <functional>
#include <string>
#include <vector>

#include "components/mailtransport/AMailProperties.h"

namespace smtp {

// The authentication of one dialogue: settles the method on what the server announces, then
// gives the command for each positive reply until it is done.
class Authentication {
 public:
  using DigestFunction =
      std::function<std::string(const std::string& Challenge, const std::string& Password)>;
  struct Step {
    std::string command;  // empty when the authentication is over
    std::string trace;    // the command as a trace shows it (credentials hidden)
    bool failed = false;  // no procedure for the method (NTLM)
  };
  // The CRAM-MD5 answer from a component's OnGetCramMd5Digest (empty without a handler).
  template <class S>
  static DigestFunction From(S* Sender, const mail::DigestEvent<S>& Event) {
    return [Sender, &Event](const std::string& challenge, const std::string& password) {
      std::string digest;
      if (Event) Event(Sender, challenge, password, digest);
      return digest;
    };
  }
  void Reset() { step_ = 0; }
  bool Started() const { return step_ > 0; }
  // At the first step Method is settled on the AUTH entry of Extensions: saAuto takes
  // CRAM-MD5, LOGIN or PLAIN (NTLM has no procedure here), another method stays when
  // announced, and anything not announced becomes saNone.
  Step Next(TASmtpClientAuthMethod& Method, const std::vector<std::string>& Extensions,
            const std::string& User, const std::string& Password, const std::string& ReplyText,
            const DigestFunction& Digest);

 private:
  int step_ = 0;
};

}  // namespace smtp
