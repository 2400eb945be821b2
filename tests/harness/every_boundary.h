#pragma once
// What the every-boundary walk of a conversation needs beside its splits (byte_splits.h): a
// message again with each byte of a class (CR, LF, NUL, ".") put at every position of each
// of its lines; the check that a reader's result (files stored, replies read, commands sent,
// written down as one text) is the same for every split; and PacedWriter, which sends a
// conversation's stream over a connection of this process in the pieces of a split, each
// taken by its reader before the next one is sent, through any transport (TLS among them).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/byte_splits.h"
#include "tests/harness/reader_progress.h"

namespace kvtest {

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

// Runs Run for each split and expects the text it gives to be the same as for the first;
// the first few splits that differ are reported with both texts. Returns the first's text.
std::string ExpectSameForEverySplit(const std::vector<ByteSplit>& Splits,
                                    const std::function<std::string(const ByteSplit&)>& Run);

// A text with its control bytes written out (\r, \n, \0, \xNN), for a report.
std::string Visible(const std::string& Text);

// Sends a stream on the connection Fd, whose other end is read in this process, cut where a
// split's pieces end (offsets in the whole stream, which may go out over many calls of Send):
// after each piece it waits until the reader has taken all of it (every byte acknowledged and
// none waiting in the reader's socket), so that no read joins two pieces.
class PacedWriter {
 public:
  // Write sends bytes on Fd (through TLS, say); false when it failed.
  PacedWriter(int Fd, ByteSplit Split, std::function<bool(const char*, size_t)> Write);
  // Sends the next bytes of the stream, a piece at a time. False when a write failed.
  bool Send(const std::string& Bytes);

 private:
  // Waits until the other end of Fd has read everything sent (or has gone).
  void AwaitRead();

  int fd_;
  ByteSplit split_;
  std::function<bool(const char*, size_t)> write_;
  size_t offset_ = 0, nextEnd_ = 0;
  ReaderProgress reader_;
  bool attached_ = false;
};

}  // namespace kvtest
