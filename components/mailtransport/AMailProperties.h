#pragma once
// What the mail transports (the SMTP sender, the SMTP client and the POP3 client) publish
// alike: the login data (TAMailSettings), the server options of the event-driven clients
// (TAMailClientOptions), the properties both SMTP faces share with the authentication methods
// and error values (TASmtpProperties), the shapes of their events and the limits of a reply.
// The protocol code itself stays in detail/.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "components/mailtransport/AMailClientOptions.h"
#include "components/mailtransport/AMailSettings.h"
#include "components/mailtransport/ASmtpProperties.h"
#include "components/mailtransport/CleanUpGuard.h"

namespace mail {

// Event shapes the mail components publish, for the component class S.
template <class S>
using NotifyEvent = std::function<void(S* Sender)>;
template <class S>
using DebugEvent =
    std::function<void(S* Sender, const std::string& Direction, const std::string& Data)>;
template <class S>
using DigestEvent = std::function<void(S* Sender, const std::string& TimeStamp,
                                       const std::string& Password, std::string& Digest)>;

// What a trace shows in place of credentials.
constexpr const char* kHiddenCredentials = "****";

}  // namespace mail

namespace smtp {

// A recipient the server refused in the last dialogue of either SMTP face, with its reply.
struct RefusedRecipient {
  std::string Address;
  int ReplyCode = 0;
  std::string ReplyText;
};

// Silence that ends the wait for a reply (the sender's), and the time a whole reply may take
// however it trickles in (both faces, and every POP3 reply).
constexpr int kReplySilenceMs = 10000;
constexpr int kReplyTotalMs = 60000;
// A reply that grows beyond this without ending is no reply.
constexpr size_t kMaxReplySize = 64 * 1024;

}  // namespace smtp
