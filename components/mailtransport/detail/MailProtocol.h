#pragma once
// What the mail protocols (SMTP and POP3) share inside the transports: the checks that keep a
// value inside one command line, Base64 on one line for the
// login exchanges, how a trace shows a reply, a buffer that collects a reply with a limit on
// its size, and the connection of an event-driven client that can turn to TLS once the
// server agrees (STARTTLS, STLS).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/mailtransport/AMailProperties.h"
#include "components/mailtransport/detail/MailChannel.h"
#include "components/mailtransport/detail/ReplyBuffer.h"
#include "components/mailtransport/detail/ReplyClock.h"
#include "components/socket/AClientSocket.h"

namespace mail {

// A text that may stand inside one command line: no line break and no other control
// character, which would end the command and start one of the sender's choosing.
bool FitsInCommand(const std::string& Text);
// Every byte of Text is ASCII.
bool IsAscii(const std::string& Text);
// Calls Visit with each line of Text, split at LF, without its CR. The lines are not copied:
// a reply of millions of empty lines costs no more memory than the reply itself.
void ForEachLine(std::string_view Text, const std::function<void(std::string_view Line)>& Visit);
// A password, or anything it can be read from (PASS, AUTH PLAIN, AUTH LOGIN), goes only over
// TLS, or to a server on this machine (PeerAddress in host order), where nothing crosses a
// network. Digests (CRAM-MD5, APOP) may go anywhere.
bool MaySendCredentials(bool Secure, uint32_t PeerAddress);
constexpr const char* kNoEncryption = "the server offers no encryption; the password was not sent";
// Base64 of Data on one line, however long.
std::string Base64Line(const std::string& Data);
// A reply as a trace shows it: without the line end of its last line, CR LF or a bare LF.
std::string WithoutLineEnd(const std::string& Text);

}  // namespace mail
