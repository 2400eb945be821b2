#pragma once
// A plain model of a POP3 transfer (RFC 1939, section 3), written for the reader to be
// checked against: the data after the status line taken apart into whole lines at the
// server's line end, the line "." ending it, a line that begins with "." losing that byte,
// every line stored with CR LF; and the stored file's header with its Message-Id field (and
// the lines continuing it) given the unique id. No streaming, no state: lines found with
// find, one after another.
#include <algorithm>
#include <cctype>
#include <string>

namespace mailtest {

struct DecodedTransfer {
  bool ended = false;   // the end line came
  std::string message;  // the lines before it, each ended by CR LF
  size_t length = 0;    // the bytes through the end line
};

// Lines end with CR LF; a server whose lines end with a bare LF (BareLf) ends them at every
// LF, a CR before it counted with the line end.
inline DecodedTransfer DecodeTransfer(const std::string& Wire, bool BareLf) {
  DecodedTransfer d;
  size_t at = 0;
  for (;;) {
    const size_t lf = BareLf ? Wire.find('\n', at) : Wire.find("\r\n", at);
    if (lf == std::string::npos) return d;
    const size_t end = BareLf && lf > at && Wire[lf - 1] == '\r' ? lf - 1 : lf;
    std::string line = Wire.substr(at, end - at);
    at = lf + (BareLf ? 1 : 2);
    if (line == ".") {
      d.ended = true;
      d.length = at;
      return d;
    }
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    d.message += line + "\r\n";
  }
}

// What a server sends for Message (lines ended by CR LF, or by LF with BareLf): every line
// that begins with "." gets one more, the last line is ended, and the end line follows.
inline std::string StuffedTransfer(const std::string& Message, bool BareLf) {
  const std::string end = BareLf ? "\n" : "\r\n";
  if (!Message.empty() &&
      Message.compare(Message.size() - std::min(Message.size(), end.size()), end.size(), end) != 0)
    return StuffedTransfer(Message + end, BareLf);
  std::string wire;
  size_t at = 0;
  while (at < Message.size()) {
    size_t lf = Message.find(end, at);
    lf = lf == std::string::npos ? Message.size() : lf + end.size();
    if (Message[at] == '.') wire += '.';
    wire += Message.substr(at, lf - at);
    at = lf;
  }
  return wire + "." + end;
}

inline bool IsMessageIdField(const std::string& Line) {
  static const std::string kName = "message-id";
  if (Line.size() <= kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(Line[i])) != kName[i]) return false;
  const char after = Line[kName.size()];
  return after == ':' || after == ' ' || after == '\t';
}

// The stored file of a decoded message: with an Id, the header's Message-Id fields go (each
// with the lines that begin with a blank after it) and one "Message-Id: Id" stands where the
// first was, or at the header's end; everything else as it came.
inline std::string StoredForm(const std::string& Message, const std::string& Id) {
  if (Id.empty()) return Message;
  const std::string idLine = "Message-Id: " + Id + "\r\n";
  std::string out;
  bool written = false, inField = false;
  size_t at = 0;
  while (at < Message.size()) {
    size_t next = Message.find("\r\n", at);
    next = next == std::string::npos ? Message.size() : next + 2;
    const std::string line = Message.substr(at, next - at);
    if (line == "\r\n") {
      if (!written) out += idLine;
      return out + Message.substr(at);
    }
    const bool continued = line[0] == ' ' || line[0] == '\t';
    if (!continued) inField = IsMessageIdField(line);
    if (inField) {
      if (!written) out += idLine;
      written = true;
    } else {
      out += line;
    }
    at = next;
  }
  return out;
}

}  // namespace mailtest
