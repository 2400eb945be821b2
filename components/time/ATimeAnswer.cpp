// A Time, Daytime or NIST answer as it came, when it is whole, and which moment it stands for.
#include "components/time/ATimeAnswer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "components/time/ASntpData.h"
#include "components/time/detail/TimeClientCommon.h"

using namespace kv::timeclient;

namespace {

bool IsTime(TATimeProtocol protocol) {
  return protocol == tpTimeTcp || protocol == tpTimeUdp;
}

}  // namespace

void TATimeAnswer::Add(const unsigned char* data, size_t length, int64_t arrivalMonoMs) {
  bytes_.append(reinterpret_cast<const char*>(data), length);
  pieces_.emplace_back(bytes_.size(), arrivalMonoMs);
}

void TATimeAnswer::ReadStream(int fd, int64_t deadlineMs, const TAwait& await) {
  StampArrivals(fd);
  unsigned char buf[Longest + 1];
  for (;;) {
    if (bytes_.size() > static_cast<size_t>(Longest)) {
      end_ = aeTooLong;
      return;
    }
    if (!await(fd, deadlineMs)) {
      end_ = aeTimedOut;
      return;
    }
    const size_t room = bytes_.empty() ? 1 : sizeof buf - bytes_.size();
    sockaddr_in unused{};
    int64_t arrivalUs = 0, arrivalMonoMs = 0;
    const ssize_t n = ReceiveStamped(fd, buf, room, 0, unused, arrivalUs, &arrivalMonoMs);
    if (n > 0) {
      Add(buf, static_cast<size_t>(n), arrivalMonoMs);
    } else if (n == 0) {
      end_ = aeClosed;
      return;
    } else if (errno != EINTR && errno != EAGAIN) {
      end_ = aeBroken;
      error_ = errno;
      return;
    }
  }
}

void TATimeAnswer::SetDatagram(const unsigned char* data, int length, bool cut,
                               int64_t arrivalMonoMs) {
  bytes_.clear();
  pieces_.clear();
  const size_t held = static_cast<size_t>(std::clamp(length, 0, Longest + 1));
  Add(data, held, arrivalMonoMs);
  end_ = cut || held > static_cast<size_t>(Longest) ? aeTooLong : aeClosed;
}

int64_t TATimeAnswer::ArrivalOf(size_t offset) const {
  for (const auto& [after, arrivalMonoMs] : pieces_)
    if (offset < after) return arrivalMonoMs;
  return 0;
}

bool TATimeAnswer::ShowsItsEnd(TATimeProtocol protocol, const std::string& bytes) {
  if (IsTime(protocol)) return bytes.size() >= 4;
  // The last byte, after zero bytes and blanks, ends a line or, for a NIST line, is its mark.
  const size_t last = bytes.find_last_not_of(std::string(" \t\0", 3));
  if (last == std::string::npos) return false;
  const char c = bytes[last];
  return c == '\r' || c == '\n' || (protocol == tpNist && (c == '*' || c == '#'));
}

TATextTime TATimeAnswer::Read(TATimeProtocol protocol, int presetZoneMinutes, bool stream,
                              int64_t& timeCount) const {
  timeCount = -1;
  TATextTime read;
  const std::string held = bytes_.substr(0, Longest);
  if (IsTime(protocol)) {
    // Four bytes and no more: a count of more or fewer is no count we can read.
    if (held.size() == 4 && !Cut()) {
      timeCount = GetBe32(reinterpret_cast<const unsigned char*>(held.data()));
      return TATextTimeDecoder::Time(static_cast<uint32_t>(timeCount));
    }
    read.Reason = held.empty() ? std::string("the answer is empty")
                               : "a Time answer is 4 bytes long, this one has " +
                                     (Cut() ? "more than " + std::to_string(Longest)
                                            : std::to_string(held.size()));
    return read;
  }
  // What we hold of a text longer than any answer: its end, which may name the zone or say
  // the rest is no time, never came in.
  if (Cut()) {
    read.Reason = "the answer is longer than the " + std::to_string(Longest) + " bytes read of it";
    return read;
  }
  read = protocol == tpNist ? TATextTimeDecoder::Nist(held)
                            : TATextTimeDecoder::Daytime(held, presetZoneMinutes);
  // A stream ended by whatever ended the connection shows nothing of the answer's own end:
  // the line must.
  if (read.Valid && stream && !ShowsItsEnd(protocol, held)) {
    read = TATextTime{};
    read.Reason = "its line has no end";
  }
  return read;
}
