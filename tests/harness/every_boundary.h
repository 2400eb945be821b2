#pragma once
// The every-boundary walk: a recorded stream of a peer (a conversation's replies, a transfer)
// fed to a reader whole, one byte at a time, and cut at every byte boundary; and a message
// again with each byte of a class (CR, LF, NUL, ".") put at every position of each of its
// lines. The result a reader gives (files stored, replies read, commands sent, written down
// as one text) must be the same for every way the bytes were cut. PacedWriter sends a stream
// over a connection of this process so that its reader takes each piece before the next one
// is sent: a piece arrives as one read, never joined to the next.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// Where a stream is cut: the offsets at which a piece ends, rising, without the stream's end.
struct SplitPlan {
  std::string name;
  std::vector<size_t> cuts;
};

// Every way walked for a stream of Length bytes: whole, one byte at a time, and one cut at
// each boundary 1 .. Length-1. With Sample > 0 and KV_EVERY_BOUNDARY unset, the cuts are a
// fixed sample of that many boundaries spread over the stream (the first and last among
// them); KV_EVERY_BOUNDARY=all walks them all whatever Sample says.
std::vector<SplitPlan> EveryBoundary(size_t Length, size_t Sample = 0);
// The pieces of Text cut as Plan says.
std::vector<std::string> Pieces(const std::string& Text, const SplitPlan& Plan);

// A message with one byte put into it: what was put, where, and the message so.
struct ByteVariant {
  std::string name;
  std::string text;
  size_t at;
};
// For each line of Message (ended by LF) and each position in it, line end included, the
// message with each of Bytes put there. The default classes: CR, LF, NUL and ".".
std::vector<ByteVariant> ByteClassVariants(const std::string& Message,
                                           const std::string& Bytes = std::string("\r\n\0.", 4));

// Runs Run for each plan and expects the text it gives to be the same as for the first;
// the first few plans that differ are reported with both texts. Returns the first's text.
std::string ExpectSameForEverySplit(const std::vector<SplitPlan>& Plans,
                                    const std::function<std::string(const SplitPlan&)>& Run);

// A text with its control bytes written out (\r, \n, \0, \xNN), for a report.
std::string Visible(const std::string& Text);

// Sends a stream over a connection whose other end is read in this process, cut as a plan
// says: after each piece it waits until the reader has taken all of it (every byte acknowledged
// by the reader's side and none waiting in its queue), so that no read joins two pieces.
class PacedWriter {
 public:
  // Write sends bytes on the connection Fd (through TLS, say); false when it failed.
  PacedWriter(int Fd, SplitPlan Plan, std::function<bool(const char*, size_t)> Write);
  // Sends the next bytes of the stream: the pieces the plan cuts them into, each once the
  // reader has taken the one before. False when a write failed.
  bool Send(const std::string& Bytes);
  // Bytes of the stream sent so far.
  size_t Offset() const { return offset_; }

 private:
  // Waits until the other end of Fd has read everything sent (or has gone).
  void AwaitRead();

  int fd_;
  SplitPlan plan_;
  std::function<bool(const char*, size_t)> write_;
  size_t offset_ = 0, nextCut_ = 0;
  int peer_ = -1;  // the reader's descriptor, once found
};

}  // namespace kvtest
