#pragma once
// How window endpoints and named mutexes are spelled on disk, shared by the sender and the
// receiver side: "<pid>.<id>.<class>" sockets in the runtime folder's "windows/", the class
// percent-encoded so any class name makes one safe file name.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/unix_socket_address.h"
#include "platform/winmsg/winmsg.h"

namespace platform::winmsg::detail {

// Longest class or mutex name once encoded; longer ones are refused (file names stay short).
inline constexpr std::size_t kMaxEncodedName = 200;

std::string encodeName(const std::string& name);
std::optional<std::string> decodeName(const std::string& encoded);

// The "windows" folder of the runtime folder, created (world-writable, sticky) when missing.
std::string windowsDir();
std::string endpointFileName(const Window& w);
std::optional<Window> parseEndpointFileName(const std::string& fileName);

bool processAlive(int pid);
void setLastError(int code);

// Wire format of one message and its answer (one SOCK_SEQPACKET packet each).
inline constexpr uint32_t kRequestMagic = 0x4D57564B;  // "KVWM"
inline constexpr uint32_t kReplyMagic = 0x5257564B;    // "KVWR"
inline constexpr uint16_t kWireVersion = 1;
inline constexpr uint16_t kFlagPosted = 1;

struct RequestHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t flags;
  uint32_t msg;
  uint32_t dataSize;
  uint64_t wParam;
  int64_t lParam;
  uint64_t dwData;
};
static_assert(sizeof(RequestHeader) == 40);

enum class ReplyStatus : uint32_t { Handled = 0, Refused = 1, Malformed = 2 };
struct MessageReply {
  uint32_t magic;
  uint32_t status;
  int64_t result;
};
static_assert(sizeof(MessageReply) == 16);

// Same-thread SendMessage to a window of this process calls its handler directly, as the
// platform does; otherwise the thread would wait for itself until the timeout.
bool tryDirectCall(const Window& w, const Message& m, intptr_t* result);

}  // namespace platform::winmsg::detail
