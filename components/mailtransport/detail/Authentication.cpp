/*
 * Drives one SMTP AUTH dialogue, one call per positive server reply: the first call settles Method
 * from the server's AUTH line and gives the opening command, later calls answer the challenges,
 * and an empty command ends the dialogue. Method is written back, so every call must get the same
 * variable.
 */
#include "components/mailtransport/detail/Authentication.h"

#include "components/mail/ABase64.h"
#include "components/mailtransport/detail/SmtpProtocol.h"

namespace smtp {

namespace {

// The mechanisms automatic choice looks for, in the order it prefers them.
constexpr struct {
  const char* name;
  TASmtpClientAuthMethod method;
} kMechanisms[] = {
    {"CRAM-MD5", saCramMd5}, {"NTLM", saNtlm}, {"LOGIN", saLogin}, {"PLAIN", saPlain}};

}  // namespace

Authentication::Step Authentication::Next(TASmtpClientAuthMethod& Method,
                                          const std::vector<std::string>& Extensions,
                                          const std::string& User, const std::string& Password,
                                          const std::string& ReplyText,
                                          const DigestFunction& Digest) {
  if (step_ == 0) {
    const std::string* offered = Extension(Extensions, "AUTH");
    const TASmtpClientAuthMethod wanted = Method;
    Method = saNone;
    if (offered) {
      for (const auto& m : kMechanisms) {
        // The first match in kMechanisms order wins: with saAuto and a server offering "PLAIN
        // LOGIN" the result is LOGIN, because LOGIN is listed before PLAIN.
        if (!NamesMechanism(offered->substr(4), m.name)) continue;
        // Automatic choice passes NTLM over: there is no NTLM exchange to run.
        if (wanted == saAuto ? m.method != saNtlm : m.method == wanted) {
          Method = m.method;
          break;
        }
      }
    }
  }
  // Every call advances the step, so step counts the replies answered since Reset.
  const int step = step_++;
  auto send = [](std::string command, std::string trace = std::string()) {
    Step s;
    s.trace = trace.empty() ? command : trace;
    s.command = std::move(command);
    return s;
  };
  const std::string hidden = mail::kHiddenCredentials;
  switch (Method) {
    case saPlain:
      // Authorization and authentication identity are both User: User, NUL, User, NUL, Password,
      // all on one Base64 line.
      if (step == 0)
        return send("AUTH PLAIN " + mail::Base64Line(User + '\0' + User + '\0' + Password),
                    "AUTH PLAIN " + hidden);
      break;
    case saLogin:
      if (step == 0) return send("AUTH LOGIN");
      if (step == 1) return send(mail::Base64Line(User), hidden);
      if (step == 2) return send(mail::Base64Line(Password), hidden);
      break;
    case saCramMd5:
      if (step == 0) return send("AUTH CRAM-MD5");
      if (step == 1) {
        // The challenge arrives Base64-encoded in ReplyText; without a Digest handler the answer
        // carries an empty digest after the user name.
        const std::string digest = Digest ? Digest(DecodeBase64(ReplyText), Password) : "";
        return send(mail::Base64Line(User + " " + digest), hidden);
      }
      break;
    case saNtlm: {
      Step s;
      s.failed = true;
      return s;
    }
    default:
      break;
  }
  return Step{};
}

}  // namespace smtp
