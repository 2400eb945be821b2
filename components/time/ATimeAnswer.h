#pragma once
// A Time, Daytime or NIST answer as it came: its bytes, the moment each piece of them arrived,
// and what ended it. Every path reads an answer through it (a TCP connection, directly or
// through the proxy's CONNECT; a datagram, directly or through the relay), so one rule says
// when an answer is whole and one rule says which moment it stands for:
//  - whole when it shows its own end (the fourth byte of a Time count, the end of a Daytime
//    or NIST line, a NIST line's on-time mark), whatever then ends the connection (the
//    server's close, a reset, the end of the wait); a datagram is whole as it came;
//  - made when its first byte left the server, so a Time or Daytime answer is dated by the
//    arrival of its first byte; a NIST server sends its line so that the on-time mark
//    arrives at the second named, so a NIST answer is dated by the arrival of its mark.
// Nothing here reports: the client turns what it finds into its error or its time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/time/ATextTimeDecoder.h"
#include "components/time/ATimeClient.h"

class TATimeAnswer {
 public:
  // The most an answer may hold, on every path: a Daytime or NIST line is far shorter, and a
  // longer answer is refused unread.
  static constexpr int Longest = 254;

  // What ended the reading of a stream.
  enum TEnd : uint8_t {
    aeClosed,    // the peer closed the connection
    aeBroken,    // a receive failed (a reset): Error() says why
    aeTimedOut,  // the deadline passed
    aeTooLong,   // more came than any answer may hold
  };

  // Waits until fd is readable or the deadline (monotonic ms) passes: false then.
  using TAwait = std::function<bool(int fd, int64_t deadlineMs)>;

  // Reads a connected stream until the connection ends, the deadline passes or more than
  // Longest bytes came, keeping the arrival of each piece (the kernel's stamp where the
  // socket has them) on the monotonic clock, worked out as each piece is read. The first read
  // takes one byte, so that the first byte is dated by the segment that brought it even when
  // later ones wait beside it.
  void ReadStream(int fd, int64_t deadlineMs, const TAwait& await);
  // One datagram's bytes (at most Longest + 1 of them), arrived at arrivalMonoMs (monotonic);
  // cut: it was longer than that.
  void SetDatagram(const unsigned char* data, int length, bool cut, int64_t arrivalMonoMs);

  const std::string& Bytes() const { return bytes_; }
  TEnd End() const { return end_; }
  int Error() const { return error_; }
  // Whether more came than was read: the answer is refused, whatever it begins with.
  bool Cut() const { return end_ == aeTooLong; }
  // When the byte at `offset` arrived (monotonic ms, platform::clockMonotonicMs); 0 when it
  // did not.
  int64_t ArrivalOf(size_t offset) const;

  // Whether the bytes show the answer's own end: four bytes of a Time count; the end of a
  // Daytime or NIST line after its text (for NIST its on-time mark as well).
  static bool ShowsItsEnd(TATimeProtocol protocol, const std::string& bytes);
  // Reads the answer by its protocol: its time, or why it names none. A text read from a
  // stream must show its end; a datagram is whole as it came. timeCount: a Time answer's
  // count, else -1.
  TATextTime Read(TATimeProtocol protocol, int presetZoneMinutes, bool stream,
                  int64_t& timeCount) const;

 private:
  void Add(const unsigned char* data, size_t length, int64_t arrivalMonoMs);

  std::string bytes_;
  // The offset after each piece, and the piece's arrival (monotonic ms).
  std::vector<std::pair<size_t, int64_t>> pieces_;
  TEnd end_ = aeClosed;
  int error_ = 0;
};
