#include "components/mail/ARfc822Loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "components/mail/AMimeConverter.h"
#include "components/mail/ARfc822Message.h"
#include "components/mail/detail/LineReader.h"

using rfc822_detail::FilePosition;
using rfc822_detail::kPieceSize;
using rfc822_detail::LineReader;

namespace {

constexpr int kHeaderBlock = 4095;
constexpr int kMimeBlock = 4095;
constexpr int kScanBlock = 2047;
constexpr size_t kRepairLimit = 32768;
constexpr size_t kHeaderLookahead = 255;

const char kBinHexIntro[] = "(this file must be converted with binhex 4.0)";

bool StartsLower(const std::string& text, const std::string& lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         LowerCase(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

bool IsBinHexIntro(const std::string& line) {
  return StartsLower(line, "(this file") && LowerCase(line).find("binhex 4") != std::string::npos;
}

// The first empty line of a header block: *cut is where the header text ends, *next where
// the body starts (both relative to the block). CR LF CR LF, LF LF and mixed forms count.
// From is where the search may resume: a caller that reads on appends to text and passes
// the size it had less 2 (a line end cut off there is looked at again), so a long header
// is searched once, not once for every piece read.
bool FindEmptyLine(const std::string& text, size_t from, size_t* cut, size_t* next) {
  // An empty first line: no header at all.
  const size_t first = text.compare(0, 2, "\r\n") == 0 ? 2 : text.compare(0, 1, "\n") == 0 ? 1 : 0;
  if (first) {
    *cut = 0;
    *next = first;
    return true;
  }
  for (size_t lf = text.find('\n', from); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    size_t after = lf + 1;
    if (after < text.size() && text[after] == '\r') ++after;
    if (after < text.size() && text[after] == '\n') {
      *cut = (lf > 0 && text[lf - 1] == '\r') ? lf - 1 : lf;
      *next = after + 1;
      return true;
    }
  }
  return false;
}

// One field of a header block from pos: its first line and the lines after it that begin
// with a blank or tab, joined by CR LF without their own line ends; pos moves past it.
std::string TakeField(const std::string& block, size_t& pos) {
  std::string field;
  bool firstLine = true;
  while (pos < block.size()) {
    if (!firstLine && block[pos] != ' ' && block[pos] != '\t') break;
    const size_t lf = block.find('\n', pos);
    const size_t end = lf == std::string::npos ? block.size() : lf;
    const size_t textEnd = (end > pos && block[end - 1] == '\r') ? end - 1 : end;
    if (!firstLine) field += "\r\n";
    field += block.substr(pos, textEnd - pos);
    pos = lf == std::string::npos ? block.size() : lf + 1;
    firstLine = false;
  }
  return field;
}

// The boundary line ("--" and the boundary) a Content-Type value names, or "" when it names
// no multipart boundary.
std::string BoundaryLineOf(const std::string& value) {
  const std::string lowerValue = LowerCase(value);
  const size_t at = lowerValue.find("boundary");
  if (lowerValue.find("multipart") == std::string::npos || at == std::string::npos)
    return std::string();
  std::string b = value.substr(at + 8);
  const size_t eq = b.find('=');
  b = eq == std::string::npos ? std::string() : b.substr(eq + 1);
  b = platform::TrimLeftChars(b, " \r\n");
  if (!b.empty() && b[0] == '"') b.erase(0, 1);
  return "--" + b.substr(0, b.find('"'));
}

// A field of a part's header, into the part's content description.
void ApplyPartField(TARfc822Part* part, const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = LowerCase(line.substr(0, colon));
  const std::string value = platform::TrimLeftChars(line.substr(colon + 1), " \t");
  if (name == "content-type")
    part->Content().SetContent(platform::TrimBlanks(value));
  else if (name == "content-transfer-encoding")
    part->Content().SetEncoding(value);
  else if (name == "content-disposition")
    part->Content().SetDisposition(value);
  else
    part->Content().ExtraFields().push_back(line.substr(0, colon) + ": " +
                                            platform::TrimBlanks(value));
}

}  // namespace

void TARfc822Loader::Progress(int Percent) {
  if (m_.OnProgress) m_.OnProgress(&m_, Percent);
}

void TARfc822Loader::ProgressAt(int Handle) {
  // An empty file has no percentage between its start and its end.
  if (m_.OnProgress && m_.size_ > 0)
    m_.OnProgress(&m_, static_cast<int>(FilePosition(Handle) * 100 / m_.size_));
}

bool TARfc822Loader::LoadFromHandle(int Handle) {
  const int fd = m_.fileHandle_ >= 0 ? m_.fileHandle_ : Handle;
  m_.abort_ = false;
  ClearReadFailure();
  m_.scrambled_ = IsScrambledFile(fd);
  m_.size_ = lseek(fd, 0, SEEK_END);
  if (m_.size_ < 0) m_.size_ = 0;
  lseek(fd, m_.scrambled_ ? 1 : 0, SEEK_SET);
  m_.Clear();
  Progress(0);

  ReadHeader(fd);

  m_.date_.SetRfc822Date(m_.header_.ValuesByName("Date"));
  // A file without a Date is saved without one, unless the date is changed meanwhile.
  m_.dateAtLoad_ = m_.header_.IndexOfField("Date") < 0 ? m_.date_.Rfc822Date() : std::string();
  m_.originator_.SetEncodedAddress(m_.header_.ValuesByName("From"));
  m_.messageId_ = m_.header_.ValuesByName("Message-Id");
  m_.mimeVersion_ = m_.header_.ValuesByName("Mime-Version");
  m_.envelopeFrom_ = m_.header_.ValuesByName("X-Envelope-From");
  std::string contentType = m_.header_.ValuesByName("Content-Type");
  if (contentType.empty()) contentType = "text/plain; charset=us-ascii";
  std::string encoding = m_.header_.ValuesByName("Content-Transfer-Encoding");
  if (encoding.empty()) encoding = "7bit";

  TARfc822Part* root = m_.bodyStructure_.Add();
  root->SetId(1);
  root->SetParentId(0);
  root->SetType(ptMime);
  root->SetSourceFileName(m_.fileName_);
  root->Content().SetContent(contentType);
  root->Content().SetEncoding(encoding);
  root->SetStartPos(FilePosition(fd));
  root->SetEncrypted(m_.scrambled_);

  if (StartsLower(platform::TrimBlanks(contentType), "multipart/")) {
    std::string boundary = root->Content().Attribute("boundary");
    if (m_.autoRepairHeader_) {
      boundary = platform::TrimBlanks(boundary);
      if (boundary.empty()) boundary = ' ';
    }
    if (!boundary.empty()) ParseMimeParts(fd, boundary, 1);
    root->SetSize(m_.size_ - root->StartPos());
  } else {
    ScanPlainBody(fd, root);
  }

  PreloadBodies(fd);

  m_.recipients_.AddAddressList(m_.header_.ValuesByName("To"), atTo);
  m_.recipients_.AddAddressList(m_.header_.ValuesByName("Cc"), atCc);
  m_.recipients_.AddAddressList(m_.header_.ValuesByName("Bcc"), atBcc);
  int index = 0;
  for (int i = 0; i < m_.header_.Count(); ++i) {
    if (LowerCase(m_.header_.FieldNames(i)) != "received") continue;
    TARfc822Route* route = m_.routeList_.Add();
    route->ParseReceived(m_.header_.FieldValues(i));
    route->SetIndex(index++);
  }
  // A read that failed on the way left some scan short: nothing of the half-read message is
  // kept, for it would pass for the whole one.
  if (const int error = ReadFailure()) {
    m_.Clear();
    errno = error;
    return false;
  }
  Progress(100);
  return true;
}

bool TARfc822Loader::ReadHeaderBlock(int fd, bool later, std::string& block, bool* wholeFile) {
  const int64_t blockStart = FilePosition(fd);
  size_t searched = 0;  // block before this holds no empty line
  for (;;) {
    char piece[kPieceSize];
    const int n = ReadFileBlock(fd, piece, kHeaderBlock, m_.scrambled_);
    if (n > 0) {
      block.append(piece, static_cast<size_t>(n));
      ProgressAt(fd);
    }
    size_t cut, next;
    if (FindEmptyLine(block, searched, &cut, &next)) {
      block.resize(cut);
      lseek(fd, blockStart + static_cast<int64_t>(next), SEEK_SET);
      return true;
    }
    searched = block.size() < 2 ? 0 : block.size() - 2;
    if (n <= 0) {
      if (later) {
        lseek(fd, blockStart, SEEK_SET);
        return false;
      }
      *wholeFile = true;  // the whole file is header
      return true;
    }
    if (later && block.size() > kRepairLimit) return true;
  }
}

void TARfc822Loader::ReadHeader(int fd) {
  static const char* const kHeaderNames[] = {"from",     "to",         "date",
                                             "received", "message-id", "subject"};
  std::string boundaryLine;
  for (int pass = 0;; ++pass) {
    const bool later = pass > 0;
    const int linesBefore = m_.header_.Count();
    const int64_t blockStart = FilePosition(fd);
    std::string block;
    bool ended = false;      // the repair ends with this pass
    bool wholeFile = false;  // no empty line: the file is header as far as it holds fields
    if (!ReadHeaderBlock(fd, later, block, &wholeFile) || block.empty()) return;

    bool headerPass = false;
    size_t pos = 0;
    while (pos < block.size() && !ended) {
      const size_t fieldStart = pos;
      const std::string field = TakeField(block, pos);
      const size_t firstEnd = std::min(field.find("\r\n"), field.size());
      const size_t colon = field.find(':');
      const std::string name = colon == std::string::npos ? std::string() : field.substr(0, colon);
      const bool valid = colon != std::string::npos && colon < firstEnd && !field.empty() &&
                         field[0] != '-' && name.find_first_of(" /") == std::string::npos;
      if (!valid) {
        if (!later) {
          // An mbox file's "From " line before the header is kept for the save.
          if (fieldStart == 0 && m_.header_.Count() == 0 && m_.mboxLine_.empty() &&
              field.compare(0, 5, "From ") == 0 && firstEnd == field.size()) {
            m_.mboxLine_ = field;
            continue;
          }
          // In a file without an empty line, a line that is no header field ends the
          // header: it and all after it are the body, so that nothing of the file is lost.
          if (!wholeFile) continue;
          lseek(fd, blockStart + static_cast<int64_t>(fieldStart), SEEK_SET);
          ended = true;
          break;
        }
        // Not a header field: the repair stops here.
        if (!boundaryLine.empty() && field == boundaryLine) {
          lseek(fd, blockStart + static_cast<int64_t>(fieldStart), SEEK_SET);
        } else {
          lseek(fd, blockStart, SEEK_SET);
          while (m_.header_.Count() > linesBefore) m_.header_.Delete(m_.header_.Count() - 1);
        }
        ended = true;
        break;
      }
      std::string value = platform::TrimLeftChars(field.substr(colon + 1), " \t");
      std::replace(value.begin(), value.end(), '\t', ' ');
      value = platform::TrimBlanks(value);
      m_.header_.Add(name + ": " + value);
      const std::string lower = LowerCase(name);
      if (lower.compare(0, 2, "x-") == 0) headerPass = true;
      for (const char* known : kHeaderNames) headerPass |= lower == known;
      if (lower == "x-envelope-to") ExtractAddresses(value, m_.envelopeTo_);
      if (lower == "content-type") {
        const std::string line = BoundaryLineOf(value);
        if (!line.empty()) boundaryLine = line;
      }
    }
    if (later && !headerPass) {
      lseek(fd, blockStart, SEEK_SET);
      while (m_.header_.Count() > linesBefore) m_.header_.Delete(m_.header_.Count() - 1);
      return;
    }
    if (ended || !m_.autoRepairHeader_) return;
  }
}

void TARfc822Loader::ScanPlainBody(int fd, TARfc822Part* root) {
  root->SetSize(-1);
  root->SetLines(0);
  int nextId = 2;
  int lines = 0;
  LineReader reader(fd, m_.scrambled_, kHeaderBlock, [this, fd] { ProgressAt(fd); });
  while (!m_.abort_) {
    reader.Fill();
    if (reader.Empty()) break;
    const std::string& buffer = reader.Buffer();
    const int64_t lineStart = reader.Offset();
    int kind = 0;
    if (StartsLower(buffer, "begin "))
      kind = 1;
    else if (StartsLower(buffer, kBinHexIntro))
      kind = 2;
    if (kind) {
      const int64_t remembered = FilePosition(fd);
      lseek(fd, lineStart, SEEK_SET);
      const bool found = kind == 1 ? ScanUuencode(fd, nextId, 1) : ScanBinHex(fd, nextId, 1);
      ++nextId;
      if (found) {
        reader.Restart();
        if (root->Size() == -1) {
          root->SetSize(lineStart - root->StartPos());
          root->SetLines(lines);
        }
        continue;
      }
      lseek(fd, remembered, SEEK_SET);
    }
    bool terminated = false;
    reader.Take(&terminated);
    ++lines;
    if (!terminated) break;
  }
  if (root->Size() == -1) {
    root->SetSize(reader.Offset() + static_cast<int64_t>(reader.Buffer().size()) -
                  root->StartPos());
    root->SetLines(lines);
  }
}

std::string TARfc822Loader::DecodePart(int fd, TARfc822Part* part) {
  TAMimeDataType in = mdtPlainText, out = mdtPlainText;
  const std::string& encoding = part->Content().Encoding();
  if (encoding == "quoted-printable") {
    in = mdtQuotedText;
  } else if (encoding == "base64") {
    in = mdtBase64;
    out = mdtBinary;
  }
  TAMimeConverter converter;
  converter.SetInputType(in);
  converter.SetOutputType(out);
  std::string text;
  char piece[kPieceSize];
  for (int n; (n = part->ReadData(fd, piece, sizeof piece)) > 0;) {
    if (in == out)
      text.append(piece, static_cast<size_t>(n));
    else if (converter.Write(piece, n) != n)
      break;  // it takes all while open, and it opens itself
  }
  if (in != out) {
    converter.Close();
    text = converter.Text();
  }
  return text;
}

namespace {

// The lines of a text, split at CR LF, LF or CR; a last line break adds no empty line.
TStrings SplitLines(const std::string& text) {
  TStrings lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace

void TARfc822Loader::PreloadBodies(int fd) {
  m_.bodyPartIndex_ = -1;
  m_.htmlPartIndex_ = -1;
  for (int i = 0; i < m_.bodyStructure_.Count(); ++i) {
    TARfc822Part* part = m_.bodyStructure_.Items(i);
    if (part->Type() == ptUuCode || part->Type() == ptBinHex) continue;
    const std::string& type = part->Content().Type();
    if (m_.bodyPartIndex_ == -1 && type == "text/plain") {
      m_.bodyPartIndex_ = i;
      if (m_.preLoad_) m_.body_ = SplitLines(DecodePart(fd, part));
    } else if (m_.htmlPartIndex_ == -1 && type == "text/html") {
      m_.htmlPartIndex_ = i;
      if (m_.preLoad_) m_.htmlBody_ = SplitLines(DecodePart(fd, part));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The scans of the body

int TARfc822Loader::ParseMimeParts(int Handle, const std::string& Boundary, int ParentId) {
  return ParseMimeLevel(Handle, Boundary, ParentId, 1);
}

int TARfc822Loader::ParseMimeLevel(int fd, const std::string& Boundary, int ParentId, int Depth) {
  enum { sPreamble, sHeader, sBody, sEnd } state = sPreamble;
  const std::string boundary = platform::TrimBlanks(Boundary);
  const std::string delimiter = "--" + boundary;
  const std::string closeLine = delimiter + "--";
  TARfc822Part* part = nullptr;
  int found = 0;
  LineReader reader(fd, m_.scrambled_, kMimeBlock, [this, fd] { ProgressAt(fd); });

  auto openPart = [&] {
    ++found;
    part = m_.bodyStructure_.Add();
    part->SetType(ptMime);
    part->SetSourceFileName(m_.fileName_);
    part->SetParentId(ParentId);
    part->SetId(ParentId + found);
    part->SetEncrypted(m_.scrambled_);
  };

  while (state != sEnd && !m_.abort_) {
    reader.Fill(state == sHeader ? kHeaderLookahead : 0);
    if (reader.Empty()) break;
    const int64_t lineOffset = reader.Offset();
    std::string line = reader.Take();
    if (state == sHeader) {
      // Folded part header fields are joined, the leading blank of each fold kept.
      for (;;) {
        reader.Fill(kHeaderLookahead);
        const std::string& rest = reader.Buffer();
        if (line.empty() || rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) break;
        line += reader.Take();
      }
    }

    switch (state) {
      case sPreamble:
        if (line == delimiter) {
          openPart();
          state = sHeader;
        }
        break;
      case sHeader: {
        if (line.empty()) {
          part->SetFileName(part->Content().FileName());
          const std::string nested = part->Content().Attribute("boundary");
          if (StartsLower(part->Content().Type(), "multipart/") && !nested.empty() &&
              Depth < TARfc822Message::MaxMimeDepth) {
            lseek(fd, lineOffset, SEEK_SET);
            found += ParseMimeLevel(fd, nested, part->Id(), Depth + 1);
            reader.Restart();
          }
          state = sBody;
          break;
        }
        ApplyPartField(part, line);
        break;
      }
      case sBody: {
        if (part->StartPos() <= 0) part->SetStartPos(lineOffset);
        if (ScanEmbedded(fd, line, lineOffset, part)) {
          ++found;
          reader.Restart();
          break;
        }
        if (line == closeLine || line == delimiter) {
          part->SetSize(lineOffset - part->StartPos());
          if (line == delimiter) {
            openPart();
            state = sHeader;
          } else {
            part->SetFileName(part->Content().FileName());
            state = sEnd;
          }
          break;
        }
        part->SetLines(part->Lines() + 1);
        break;
      }
      case sEnd:
        break;
    }
  }
  // A last part without its close line runs to the end of the file.
  if (state == sBody && part && !m_.abort_ && part->StartPos() > 0)
    part->SetSize(reader.Offset() - part->StartPos());
  lseek(fd, reader.Offset(), SEEK_SET);
  return found;
}

bool TARfc822Loader::ScanEmbedded(int fd, const std::string& line, int64_t lineOffset,
                                  TARfc822Part* part) {
  int kind = 0;
  if (StartsLower(line, "begin "))
    kind = 1;
  else if (IsBinHexIntro(line))
    kind = 2;
  if (!kind) return false;
  const int64_t remembered = FilePosition(fd);
  lseek(fd, lineOffset, SEEK_SET);
  const bool ok = kind == 1 ? ScanUuencode(fd, part->Id() + 1, part->Id())
                            : ScanBinHex(fd, part->Id() + 1, part->Id());
  if (!ok) lseek(fd, remembered, SEEK_SET);
  return ok;
}

bool TARfc822Loader::ScanUuencode(int Handle, int Id, int ParentId) {
  // A block that began before and ran to the end of the file without its "end" line means no
  // later block can end either: many "begin" lines cost one scan, not one each.
  if (m_.uuencodeOpenFrom_ >= 0 && FilePosition(Handle) > m_.uuencodeOpenFrom_) return false;
  LineReader reader(Handle, m_.scrambled_, kScanBlock);
  bool begun = false;
  int64_t blockStart = 0;
  int lines = 0;
  std::string name;
  for (;;) {
    reader.Fill();
    if (reader.Empty()) {
      if (begun) m_.uuencodeOpenFrom_ = blockStart;
      return false;
    }
    const int64_t lineOffset = reader.Offset();
    const std::string line = reader.Take();
    if (!begun) {
      if (line.empty()) continue;
      blockStart = lineOffset;
      if (!StartsLower(line, "begin ")) return false;
      const std::string rest = platform::TrimBlanks(line.substr(6));
      const size_t blank = rest.find(' ');
      if (blank == std::string::npos) return false;
      if (StrToIntDef(rest.substr(0, blank), 0) <= 0) return false;
      name = rest.substr(blank + 1);
      if (name.empty()) return false;
      begun = true;
      continue;
    }
    if (LowerCase(line) == "end") {
      TARfc822Part* part = m_.bodyStructure_.Add();
      part->SetType(ptUuCode);
      part->SetId(Id);
      part->SetParentId(ParentId);
      part->SetSourceFileName(m_.fileName_);
      part->SetFileName(name);
      part->SetStartPos(blockStart);
      part->SetSize(reader.Offset() - blockStart);
      part->SetLines(lines);
      part->SetEncrypted(m_.scrambled_);
      lseek(Handle, reader.Offset(), SEEK_SET);
      return true;
    }
    ++lines;
  }
}

bool TARfc822Loader::ScanBinHex(int Handle, int Id, int ParentId) {
  // As for uuencode: a block that ran to the end of the file without its last line means no
  // later block can end either.
  if (m_.binHexOpenFrom_ >= 0 && FilePosition(Handle) > m_.binHexOpenFrom_) return false;
  LineReader reader(Handle, m_.scrambled_, kScanBlock);
  enum { sIntro, sColon, sData } state = sIntro;
  int64_t blockStart = 0;
  int lines = 0;
  TABinHexHeader header;
  for (;;) {
    reader.Fill();
    if (reader.Empty()) {
      if (state != sIntro) m_.binHexOpenFrom_ = blockStart;
      return false;
    }
    const int64_t lineOffset = reader.Offset();
    std::string line = reader.Take();
    if (state == sIntro) {
      if (line.empty()) continue;
      blockStart = lineOffset;
      if (!IsBinHexIntro(line)) return false;
      state = sColon;
      continue;
    }
    if (state == sColon) {
      if (line.empty() || line[0] != ':') continue;
      line.erase(0, 1);
      char decoded[1023];
      const int n = TAMimeConverter::DecodeBinHex(line, decoded, sizeof decoded);
      TAMimeConverter::ParseBinHexHeader(decoded, n, header);
      state = sData;
    }
    const bool last = line.empty() || line.find(':') != std::string::npos;
    if (!line.empty()) ++lines;
    if (last) {
      TARfc822Part* part = m_.bodyStructure_.Add();
      part->SetType(ptBinHex);
      part->SetId(Id);
      part->SetParentId(ParentId);
      part->SetSourceFileName(m_.fileName_);
      part->SetFileName(header.FileName);
      part->SetStartPos(blockStart);
      part->SetSize(reader.Offset() - blockStart);
      part->SetLines(lines);
      part->SetEncrypted(m_.scrambled_);
      lseek(Handle, reader.Offset(), SEEK_SET);
      return true;
    }
  }
}
