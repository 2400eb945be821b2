/*
 * Converts a written stream between transfer forms through three buffers: Write appends to input_,
 * DecodeInput turns complete lines or character groups into raw bytes in intermediate_, and
 * EncodeOutput encodes those into output_, which Read and Text serve. Both stages run inside each
 * Write, so output and the OnChange and OnProgress events appear while data is still arriving.
 * Open must come first (AutoOpen does it on Write), and Close runs both stages once more with
 * final set, so held-back last lines and short blocks are converted too. ReadLine and ReadGroups
 * move the buffers' read positions and search marks, and DropConsumed trims each buffer after its
 * pass.
 */
#include "components/mail/AMimeConverter.h"

#include <algorithm>
#include <cstring>

#include "components/mail/AQuotedPrintable.h"
#include "platform/core/texttrim.h"

namespace {

// Indexed by a 6-bit value; Base64Value is its inverse.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Indexed by a 6-bit value; BinHexValue finds a character's index in it.
constexpr char kBinHexAlphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// 64 characters plus the terminator, so every 6-bit index 0..63 lies inside each table.
static_assert(sizeof kBase64Alphabet == 65 && sizeof kBinHexAlphabet == 65);

// Work areas of one pass: what the input stage decodes and the output stage takes at a time.
constexpr int kInputWork = 4096;
// ReadGroups collects about this many characters per piece; decoded at 3 bytes per 4 characters,
// they stay within kInputWork.
constexpr int kInputPiece = 4095;
// Bytes copied per step when the output is binary.
constexpr int kOutputPiece = 4995;

// 57 bytes give 19 groups, exactly 76 Base64 characters: one line per block.
constexpr int kBase64Block = 57;
// 45 bytes give 15 groups of 4, the 60 characters of one uuencode line after its length character.
constexpr int kUuBlock = 45;
// 48 bytes give 16 groups, exactly 64 characters: one BinHex line per block.
constexpr int kBinHexBlock = 48;

// "=" gives -1 here too; the decoder handles it before calling.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The NUL guard matters: strchr finds the terminator for '\0' and would return index 64.
int BinHexValue(unsigned char c) {
  const char* p = c ? std::strchr(kBinHexAlphabet, c) : nullptr;
  return p ? static_cast<int>(p - kBinHexAlphabet) : -1;
}

// Accepts upper- and lower-case hex digits; anything else gives -1.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ASCII only: bytes of 128 and above pass unchanged, whatever the locale.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

// Case-insensitive search of a lower-case needle.
size_t FindNoCase(const std::string& text, const std::string& lowerNeedle, size_t from = 0) {
  // An empty needle finds nothing, rather than a match at from.
  if (lowerNeedle.empty() || text.size() < lowerNeedle.size()) return std::string::npos;
  for (size_t i = from; i + lowerNeedle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerNeedle.size() && Lower(text[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string::npos;
}

// A prefix that would run past the end of text never matches, so at may lie anywhere.
bool StartsNoCase(const std::string& text, const std::string& lowerPrefix, size_t at = 0) {
  if (text.size() < at + lowerPrefix.size()) return false;
  for (size_t k = 0; k < lowerPrefix.size(); ++k)
    if (Lower(text[at + k]) != lowerPrefix[k]) return false;
  return true;
}

// Three bytes (zero-filled) as four 6-bit values.
void SplitGroup(const unsigned char* b, int n, int v[4]) {
  // Missing bytes count as 0: one byte 0x4D gives v = {19, 16, 0, 0}.
  unsigned char g[3] = {0, 0, 0};
  for (int k = 0; k < n && k < 3; ++k) g[k] = b[k];
  v[0] = g[0] >> 2;
  v[1] = ((g[0] & 3) << 4) | (g[1] >> 4);
  v[2] = ((g[1] & 15) << 2) | (g[2] >> 6);
  v[3] = g[2] & 63;
}

// The inverse of SplitGroup: {19, 16, 0, 0} gives 0x4D, 0, 0. Bits above 6 in v[1..3] are masked
// away.
void JoinGroup(const int v[4], char out[3]) {
  out[0] = static_cast<char>((v[0] << 2) | ((v[1] >> 4) & 3));
  out[1] = static_cast<char>(((v[1] & 15) << 4) | ((v[2] >> 2) & 15));
  out[2] = static_cast<char>(((v[2] & 3) << 6) | (v[3] & 63));
}

}  // namespace

TAMimeConverter::TAMimeConverter() = default;

void TAMimeConverter::SetPosition(int v) {
  // Clamped to 0..Size(), so Read never starts beyond the data.
  output_.Position = static_cast<size_t>(std::clamp(v, 0, Size()));
}

// Resets the progress counters too, but leaves open_ and the per-stream flags alone.
void TAMimeConverter::Clear() {
  input_.Clear();
  intermediate_.Clear();
  output_.Clear();
  progressTotal_ = 0;
  progressCalls_ = 0;
}

void TAMimeConverter::Open() {
  // A second Open keeps what is buffered; only a closed converter is emptied.
  if (open_) return;
  Clear();
  inTag_ = false;
  uuEnded_ = false;
  introChecked_ = false;
  open_ = true;
  if (OnOpen) OnOpen(this);
}

void TAMimeConverter::Close() {
  if (!open_) return;
  // A last line without its line end is complete now; incomplete groups stay undecoded.
  DecodeInput(true);
  // DecodeInput ends with a non-final EncodeOutput, so this second, final pass is what encodes a
  // short last block; open_ is still true, so DropConsumed and OnChange run.
  EncodeOutput(true);
  open_ = false;
  if (OnClose) OnClose(this);
}

int TAMimeConverter::Write(const char* data, int count) {
  if (!open_) {
    if (!autoOpen_) return 0;
    Open();
  }
  // Decoding runs on every call, even without new data, and may raise OnChange and OnProgress
  // before Write returns.
  if (data && count > 0) input_.Data.append(data, static_cast<size_t>(count));
  DecodeInput(false);
  return count;
}

int TAMimeConverter::Read(char* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  // Bounded by the caller's count and by what lies after Position; Text ignores Position.
  const size_t n = std::min(static_cast<size_t>(count), output_.Left());
  if (n) std::memcpy(buffer, output_.Data.data() + output_.Position, n);
  output_.Position += n;
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// Stages

bool TAMimeConverter::SkipIntroduction(bool final) {
  if (introChecked_) return true;
  // Only the first kInputPiece characters are examined; a longer first line is never taken for an
  // introduction.
  const std::string head = input_.Data.substr(0, kInputPiece);
  const size_t lf = head.find('\n');
  if (lf == std::string::npos) {
    // Whether the first line is an introduction can only be told once it is complete.
    if (head.size() < static_cast<size_t>(kInputPiece) && !final) return false;
    introChecked_ = true;
    return true;
  }
  introChecked_ = true;
  const std::string line = head.substr(0, lf);
  bool skip = false;
  // uuencode: a first line starting "begin " in any case; BinHex: one starting "(this file" that
  // also contains "binhex 4".
  if (inputType_ == mdtUuCode)
    skip = StartsNoCase(line, "begin ");
  else if (inputType_ == mdtBinHex)
    skip =
        StartsNoCase(line, "(this file") && LowerText(line).find("binhex 4") != std::string::npos;
  if (skip) {
    // Removed from Data itself, so the search marks, which are offsets into Data, must restart.
    input_.Data.erase(0, lf + 1);
    input_.NoLineEndBefore = input_.NoBreakBefore = input_.NoParagraphBefore = 0;
  }
  return true;
}

// One line of uuencoded input. Lines are decoded one by one from their own length
// character, so a Write may end anywhere and blanks (the old way of writing 0) keep their
// value; a line whose trailing blanks a mailer has cut is filled up again.
bool TAMimeConverter::DecodeUuInputLine(const std::string& raw) {
  // Line ends are removed before the length character is read; ReadLine appends "\n".
  std::string line = platform::TrimRightChars(raw, "\r\n");
  // After "end" every further line is ignored, as are empty lines.
  if (uuEnded_ || line.empty()) return false;
  // A "begin " line is dropped here too, so one not at the very start gives no data.
  if (StartsNoCase(line, "begin ")) return false;
  std::string trimmed = line;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ') trimmed.pop_back();
  if (LowerText(trimmed) == "end") {
    uuEnded_ = true;
    return false;
  }
  // The length character: 'M' (77) gives 45 bytes; '`' (96) gives 64 & 63 = 0, an empty line.
  const int n = (static_cast<unsigned char>(line[0]) - 32) & 63;
  if (n == 0) return false;
  // 45 bytes need (47 / 3) = 15 groups, so 61 characters with the length character.
  const size_t wanted = 1 + 4 * static_cast<size_t>((n + 2) / 3);
  // Padding with '`' adds 6-bit zeros.
  if (line.size() < wanted) line.append(wanted - line.size(), '`');
  // n is at most 63, giving at most 63 bytes, below the max - 3 that DecodeUuText stops at.
  char bytes[72];
  // Characters beyond the stated length are not decoded.
  const int got = DecodeUuText(line.substr(0, wanted), bytes, sizeof bytes);
  intermediate_.Data.append(bytes, static_cast<size_t>(got));
  return got > 0;
}

void TAMimeConverter::DecodeInput(bool final) {
  // With no input type nothing is decoded, and the input stays buffered.
  if (inputType_ == mdtNone) return;
  // Until the first line of uuencode or BinHex input has been judged, nothing is decoded.
  if ((inputType_ == mdtUuCode || inputType_ == mdtBinHex) && !SkipIntroduction(final)) return;
  if (input_.Position != 0) {
    // Read again from the start: what the line reader found no match in is searched anew.
    input_.Position = 0;
    input_.NoLineEndBefore = input_.NoBreakBefore = input_.NoParagraphBefore = 0;
  }
  const size_t intermediatePos = intermediate_.Position;
  char work[kInputWork];
  // A line-based pass takes only complete lines until Close: a line cut by the end of a
  // Write (inside an escape, between CR and LF) is decoded once its rest has come.
  const bool complete = !final;
  bool took = true;
  // Each pass takes one line or piece; the loop ends once a pass takes nothing.
  while (took && open_) {
    took = false;
    std::string line;
    switch (inputType_) {
      case mdtNone:
        return;
      case mdtBinary: {
        const size_t n = std::min<size_t>(kInputPiece, input_.Left());
        if (n == 0) {
          // Empty input is reset in full, search marks included.
          input_.Clear();
          break;
        }
        intermediate_.Data.append(input_.Data, input_.Position, n);
        input_.Position += n;
        took = true;
        break;
      }
      case mdtPlainText:
      case mdtUnixText:
        // Lines are ended anew with CR LF, so LF-only input gets CR LF in the intermediate bytes.
        if (ReadLine(input_, false, "\r\n", complete, line) > 0) {
          intermediate_.Data += line;
          took = true;
        }
        break;
      case mdtQuotedText:
        if (ReadLine(input_, false, "\r\n", complete, line) > 0) {
          // The appended CR LF lets a soft break decode to nothing: "ab=" read as "ab=\r\n" gives
          // "ab", joined to the next line.
          intermediate_.Data += DecodeQuotedPrintable(line);
          took = true;
        }
        break;
      case mdtHtml:
        // HTML is split at "<br>" or "<p>", not at line ends; HtmlToText drops the appended CR LF
        // again, so each piece ends in exactly one CR LF.
        if (ReadLine(input_, true, "\r\n", complete, line) > 0) {
          intermediate_.Data += HtmlToText(DecodeQuotedPrintable(line)) + "\r\n";
          took = true;
        }
        break;
      case mdtBase64: {
        std::string groups;
        // Blanks and line ends are passed over; only complete 4-character groups are decoded, and
        // a partial group waits in input_.
        if (ReadGroups(input_, 4, "\r\n\t ", kInputPiece, groups) > 0) {
          const int n = DecodeBase64Block(groups, work, sizeof work);
          intermediate_.Data.append(work, static_cast<size_t>(n));
          took = true;
        }
        break;
      }
      case mdtUuCode:
        // uuencoded lines are split at LF alone; a CR is removed in DecodeUuInputLine.
        if (ReadLine(input_, false, "\n", complete, line) > 0) {
          DecodeUuInputLine(line);
          took = true;
        }
        break;
      case mdtBinHex: {
        std::string groups;
        // ":" is passed over here like a blank, so DecodeBinHex never sees it in this path.
        if (ReadGroups(input_, 4, "\r\n\t :", kInputPiece, groups) > 0) {
          const int n = DecodeBinHex(groups, work, sizeof work);
          intermediate_.Data.append(work, static_cast<size_t>(n));
          took = true;
        }
        break;
      }
    }
  }
  if (!open_) return;
  // Input is trimmed once after all passes, then the new intermediate bytes are encoded.
  DropConsumed(input_);
  intermediate_.Position = intermediatePos;
  EncodeOutput(false);
}

void TAMimeConverter::EncodeOutput(bool final) {
  if (outputType_ == mdtNone) return;
  // Saved and restored, so appended output never moves the reader's Position.
  const size_t outputPos = output_.Position;
  // Each call encodes the intermediate buffer from its start; what earlier calls took was dropped.
  intermediate_.Position = 0;
  bool wrote = false;
  const bool complete = !final;
  for (;;) {
    std::string out;
    size_t taken = 0;
    std::string line;
    int block = 0;
    switch (outputType_) {
      case mdtNone:
        return;
      case mdtBinary:
        // Binary output copies up to kOutputPiece bytes per step, with no line handling.
        taken = std::min<size_t>(kOutputPiece, intermediate_.Left());
        out = intermediate_.Data.substr(intermediate_.Position, taken);
        intermediate_.Position += taken;
        break;
      case mdtPlainText:
        taken = static_cast<size_t>(ReadLine(intermediate_, false, "\r\n", complete, line));
        out = line;
        break;
      case mdtUnixText:
        // Lines end in LF only; ReadLine removed the CR, so CR LF becomes LF.
        taken = static_cast<size_t>(ReadLine(intermediate_, false, "\n", complete, line));
        out = line;
        break;
      case mdtQuotedText:
        taken = static_cast<size_t>(ReadLine(intermediate_, false, "\r\n", complete, line));
        if (taken) out = EncodeQuotedPrintable(line);
        break;
      case mdtHtml:
        taken = static_cast<size_t>(ReadLine(intermediate_, false, "\r\n", complete, line));
        // TextToHtml sees one line at a time with its CR LF, so each line ends in "<br>\r\n" and
        // no "<p>" can arise here.
        if (taken) out = TextToHtml(line);
        break;
      case mdtBase64:
        block = kBase64Block;
        break;
      case mdtUuCode:
        block = kUuBlock;
        break;
      case mdtBinHex:
        block = kBinHexBlock;
        break;
    }
    // The block forms encode fixed-size blocks that fill one output line each.
    if (block) {
      const size_t left = intermediate_.Left();
      if (left == 0) break;
      if (left < static_cast<size_t>(block) && !final) {
        // A short block waits for more data, or for Close.
        intermediate_.Data.erase(0, intermediate_.Position);
        intermediate_.Position = 0;
        output_.Position = outputPos;
        if (wrote && OnChange && open_) OnChange(this);
        return;
      }
      // With final set, a short tail is encoded as it is: 10 bytes give "=" padding in Base64 or a
      // shorter uuencode line.
      taken = std::min(left, static_cast<size_t>(block));
      const char* p = intermediate_.Data.data() + intermediate_.Position;
      const int n = static_cast<int>(taken);
      if (outputType_ == mdtBase64)
        out = EncodeBase64Block(p, n);
      else if (outputType_ == mdtUuCode)
        out = EncodeUuLine(p, n);
      else
        out = EncodeBinHexBlock(p, n);
      intermediate_.Position += taken;
    }
    // Nothing taken means no complete line or block is left.
    if (taken == 0) break;
    output_.Data += out;
    if (!out.empty()) {
      wrote = true;
      // The progress index counts intermediate bytes taken since Open; the size argument counts
      // the calls.
      progressTotal_ += static_cast<int>(taken);
      ++progressCalls_;
      if (OnProgress) OnProgress(this, progressTotal_, progressCalls_);
    }
  }
  output_.Position = outputPos;
  // Trimming and OnChange happen only while open.
  if (open_) {
    DropConsumed(intermediate_);
    if (wrote && OnChange) OnChange(this);
  }
}

// ---------------------------------------------------------------------------------------
// Reading routines

int TAMimeConverter::ReadLine(TAMimeBuffer& buffer, bool html, const std::string& suffix,
                              bool complete, std::string& line) {
  line.clear();
  // An empty buffer gives 0 and leaves the search marks alone.
  if (buffer.Left() == 0) return 0;
  const std::string& d = buffer.Data;
  const size_t start = buffer.Position;
  size_t end = std::string::npos, next = std::string::npos;
  // A search that finds nothing remembers where a match could still begin once more data
  // arrives; the next one starts there.
  auto find = [&](const std::string& needle, size_t& noneBefore) {
    // A single character is found directly; longer needles are matched without regard to case.
    const size_t at = needle.size() == 1 ? d.find(needle[0], std::max(start, noneBefore))
                                         : FindNoCase(d, needle, std::max(start, noneBefore));
    if (at == std::string::npos)
      noneBefore = d.size() >= needle.size() ? d.size() - needle.size() + 1 : 0;
    return at;
  };
  if (!html) {
    const size_t lf = find("\n", buffer.NoLineEndBefore);
    if (lf != std::string::npos) {
      // "ab\r\n" ends at 2: the line is "ab" plus suffix, and reading resumes after LF.
      end = (lf > start && d[lf - 1] == '\r') ? lf - 1 : lf;
      next = lf + 1;
    }
  } else {
    // "<br>" is preferred wherever it lies: in "x<p>y<br>" the line is "x<p>y", and HtmlToText
    // turns that "<p>" into two line ends.
    size_t at = find("<br>", buffer.NoBreakBefore);
    size_t len = 4;
    if (at == std::string::npos) {
      at = find("<p>", buffer.NoParagraphBefore);
      len = 3;
    }
    if (at != std::string::npos) {
      end = at;
      next = at + len;
    }
  }
  if (end == std::string::npos) {
    // Held back while complete; otherwise the rest is the line, without suffix.
    if (complete) return 0;
    line = d.substr(start);
    buffer.Position = d.size();
    return static_cast<int>(line.size());
  }
  line = d.substr(start, end - start) + suffix;
  buffer.Position = next;
  return static_cast<int>(line.size());
}

int TAMimeConverter::ReadGroups(TAMimeBuffer& buffer, int groupSize, const std::string& skip,
                                int max, std::string& groups) {
  groups.clear();
  const std::string& d = buffer.Data;
  // From where the last call stopped: the caller drops what was read once, after its last
  // call, so a large buffer is walked once rather than cut at its front for every piece.
  size_t i = buffer.Position, groupStart = i;
  std::string current;
  while (i < d.size() && static_cast<int>(groups.size()) < max) {
    const char c = d[i++];
    if (skip.find(c) != std::string::npos) continue;
    // Where the group being built starts, so an incomplete one can be read again.
    if (current.empty()) groupStart = i - 1;
    current += c;
    if (static_cast<int>(current.size()) == groupSize) {
      groups += current;
      current.clear();
    }
  }
  // A partial trailing group sends Position back to its first character: from "QUJD\r\nRE" the
  // group "QUJD" is taken and Position stops at 'R'.
  buffer.Position = current.empty() ? i : groupStart;
  return static_cast<int>(groups.size());
}

void TAMimeConverter::DropConsumed(TAMimeBuffer& buffer) {
  // Each search mark moves down by the dropped amount, never below 0, so searched text is not
  // searched again.
  const size_t dropped = std::min(buffer.Position, buffer.Data.size());
  buffer.Data.erase(0, dropped);
  buffer.Position = 0;
  for (size_t* p : {&buffer.NoLineEndBefore, &buffer.NoBreakBefore, &buffer.NoParagraphBefore})
    *p -= std::min(*p, dropped);
}

// ---------------------------------------------------------------------------------------
// Base64

std::string TAMimeConverter::EncodeBase64Block(const char* data, int count) {
  std::string out;
  if (!data || count <= 0) return out;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  int column = 0;
  for (int i = 0; i < count; i += 3) {
    // The last group may hold 1 or 2 bytes; "=" fills the missing characters.
    const int n = std::min(3, count - i);
    int v[4];
    SplitGroup(b + i, n, v);
    out += kBase64Alphabet[v[0]];
    out += kBase64Alphabet[v[1]];
    out += n > 1 ? kBase64Alphabet[v[2]] : '=';
    out += n > 2 ? kBase64Alphabet[v[3]] : '=';
    column += 4;
    // A 57-byte block gives 76 characters and one CR LF; 10 bytes give three full groups plus
    // "xx==", then CR LF after 16 characters.
    if (n < 3 || column >= 76) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

int TAMimeConverter::DecodeBase64Block(const std::string& text, char* buffer, int count) {
  if (!buffer) return 0;
  int out = 0, last = 0;
  size_t i = 0;
  // count - 3 leaves room for the 3 bytes JoinGroup always writes.
  while (i < text.size() && out < count - 3) {
    int v[4];
    int got = 0, pads = 0;
    while (got < 4 && i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i++]);
      if (c == '\r' || c == '\n') continue;
      if (c == '=') {
        // "=" counts as value 0 and as a pad: "TQ==" has two pads, so of the 3 joined bytes only
        // 0x4D is kept.
        v[got++] = 0;
        ++pads;
        continue;
      }
      int d = Base64Value(c);
      if (d < 0)
        d = last;
      else
        last = d;
      v[got++] = d;
    }
    // An incomplete trailing group is not decoded.
    if (got < 4) break;
    JoinGroup(v, buffer + out);
    out += std::max(0, 3 - pads);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// uuencode

std::string TAMimeConverter::EncodeUuLine(const char* data, int count) {
  std::string out;
  if (!data || count <= 0) return out;
  // A 6-bit zero is written as '`' rather than a blank.
  auto put = [&out](int v) { out += v == 0 ? '`' : static_cast<char>(v + 32); };
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  // The length character: 45 bytes give 'M'.
  out += static_cast<char>((count & 63) + 32);
  int column = 0;
  for (int i = 0; i < count; i += 3) {
    int v[4];
    SplitGroup(b + i, std::min(3, count - i), v);
    for (int k : v) put(k);
    column += 4;
    // A 45-byte block fills 60 characters and gets CR LF; a shorter block ends without it.
    if (column >= 60) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

int TAMimeConverter::DecodeUuText(const std::string& text, char* buffer, int max) {
  if (!buffer) return 0;
  int out = 0;
  size_t i = 0;
  auto skipBreaks = [&] {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  for (;;) {
    skipBreaks();
    if (i >= text.size()) break;
    // A length character of 0, such as '`', ends the data.
    int n = (static_cast<unsigned char>(text[i]) - 32) & 63;
    if (n == 0) break;
    ++i;
    // n counts down by 3 per group; the last group keeps only min(3, n) bytes.
    while (i < text.size() && n > 0 && out < max - 3) {
      // The "end" line closes the data; "end" inside a line is data like any other.
      if (StartsNoCase(text, "end", i) &&
          (i + 3 == text.size() || text[i + 3] == '\r' || text[i + 3] == '\n'))
        return out;
      int v[4];
      int got = 0;
      while (got < 4 && i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c == '\r' || c == '\n') continue;
        v[got++] = (c - 32) & 63;
      }
      if (got < 4) break;
      char three[3];
      JoinGroup(v, three);
      const int take = std::min(3, n);
      std::memcpy(buffer + out, three, static_cast<size_t>(take));
      out += take;
      n -= 3;
    }
    // Stops once the buffer is full, even with lines left.
    if (out >= max - 3) break;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// BinHex 4.0 character layer

std::string TAMimeConverter::EncodeBinHexBlock(const char* data, int count) {
  std::string out;
  if (!data || count <= 0) return out;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  int column = 0;
  for (int i = 0; i < count; i += 3) {
    int v[4];
    SplitGroup(b + i, std::min(3, count - i), v);
    for (int k : v) out += kBinHexAlphabet[k];
    column += 4;
    // A 48-byte block gives 64 characters and exactly one CR LF.
    if (column >= 64) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

int TAMimeConverter::DecodeBinHex(const std::string& text, char* buffer, int max) {
  if (!buffer) return 0;
  // A leading ":" opens the data and is skipped.
  size_t i = (!text.empty() && text[0] == ':') ? 1 : 0;
  int out = 0;
  while (i < text.size() && out < max - 3) {
    int v[4];
    int got = 0;
    bool closed = false;
    while (got < 4 && i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i++]);
      if (c == '\r' || c == '\n') continue;
      // A later ":" ends the data; an unfinished group before it is dropped.
      if (c == ':') {
        closed = true;
        break;
      }
      int d = -1;
      if (c != 0x90 && c != ' ' && c != '\t') d = BinHexValue(c);
      // Blanks, tabs, 0x90 and characters outside the alphabet give their own low 6 bits.
      v[got++] = (d >= 0 ? d : c) & 63;
    }
    if (got < 4) break;
    JoinGroup(v, buffer + out);
    // Every group gives 3 bytes; no padding is trimmed here.
    out += 3;
    if (closed) break;
  }
  return out;
}

void TAMimeConverter::ParseBinHexHeader(const char* data, int size, TABinHexHeader& header) {
  header = TABinHexHeader();
  if (!data || size <= 0) return;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  auto at = [&](int k) -> uint32_t { return k < size ? b[k] : 0; };
  // The first byte is the name length n; the byte at n + 1 is not read. With n = 1, the type is
  // bytes 3..6.
  const int n = b[0];
  header.FileName.assign(data + 1, static_cast<size_t>(std::min(n, size - 1)));
  for (int k = 0; k < 4; ++k) {
    header.FileType[k] = static_cast<char>(at(n + 2 + k));
    header.Creator[k] = static_cast<char>(at(n + 6 + k));
  }
  // Multi-byte fields are read with the high byte first.
  header.Flags = static_cast<uint16_t>((at(n + 10) << 8) | at(n + 11));
  header.DataLength = (at(n + 12) << 24) | (at(n + 13) << 16) | (at(n + 14) << 8) | at(n + 15);
  header.ResourceLength = (at(n + 16) << 24) | (at(n + 17) << 16) | (at(n + 18) << 8) | at(n + 19);
  header.HeaderChecksum = static_cast<uint16_t>((at(n + 20) << 8) | at(n + 21));
}

// ---------------------------------------------------------------------------------------
// Texts

std::string TAMimeConverter::Utf8ToAnsi(const std::string& text) {
  std::string out;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 128) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0) {
      // A sequence cut off at the end of text stops the conversion there.
      if (i + 1 >= size) break;
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out += static_cast<char>(code & 0xFF);
      i += 2;
    } else {
      if (i + 2 >= size) break;
      const unsigned code = ((c & 0x0Fu) << 12) |
                            ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      out += static_cast<char>(code & 0xFF);
      i += 3;
    }
  }
  return out;
}

std::string TAMimeConverter::EncodeQuotedPrintable(const std::string& text) const {
  // The encoder of RFC 2045 that every mail of the system is written with: lines within 76
  // characters (MaxLineLength may ask for shorter), a blank at a line's end and a lone CR
  // encoded, so that no mail system on the way changes the text.
  return ::EncodeQuotedPrintable(text, static_cast<size_t>(std::max(maxLineLength_, 0)));
}

std::string TAMimeConverter::DecodeQuotedPrintable(const std::string& text) const {
  std::string out;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const char c = text[i];
    // In header mode "_" is a blank, as in encoded words.
    if (c == '_' && headerMode_) {
      out += ' ';
      ++i;
    } else if (c != '=') {
      out += c;
      ++i;
    } else if (i + 1 >= size) {
      // A lone "=" at the end of text is dropped.
      break;
    } else if (text[i + 1] == '\r' || text[i + 1] == '\n') {
      // A soft line break: the "=" and its CR, LF or CR LF give nothing.
      i += (text[i + 1] == '\r' && i + 2 < size && text[i + 2] == '\n') ? 3 : 2;
    } else if (i + 2 >= size) {
      break;
    } else {
      const int hi = HexDigit(static_cast<unsigned char>(text[i + 1]));
      const int lo = HexDigit(static_cast<unsigned char>(text[i + 2]));
      // "=3D" gives "="; a pair that is not hex, such as "=G1", gives "@" and takes all three
      // characters.
      out += (hi >= 0 && lo >= 0) ? static_cast<char>(hi * 16 + lo) : '@';
      i += 3;
    }
  }
  return out;
}

std::string TAMimeConverter::HtmlToText(const std::string& text) {
  struct Entity {
    const char* name;
    char value;
  };
  static constexpr Entity kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
  std::string out;
  char lastPlain = 0;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // The tag state lasts across calls; with no ">" the rest of text is dropped and the state
    // stays set.
    if (inTag_) {
      const size_t close = text.find('>', i);
      if (close == std::string::npos) break;
      inTag_ = false;
      i = close + 1;
      continue;
    }
    const char c = text[i];
    if (c == '<') {
      // Only bare "<br>" and "<p>" become line ends; "<br/>" or "<p class=x>" are removed as tags.
      if (StartsNoCase(text, "<br>", i)) {
        out += "\r\n";
        i += 4;
      } else if (StartsNoCase(text, "<p>", i)) {
        out += "\r\n\r\n";
        i += 3;
      } else {
        inTag_ = true;
        ++i;
      }
      continue;
    }
    if (c == '&') {
      bool matched = false;
      for (const Entity& e : kEntities) {
        if (StartsNoCase(text, e.name, i)) {
          out += e.value;
          i += std::strlen(e.name);
          matched = true;
          break;
        }
      }
      // An "&" that starts no listed entity stays as it is.
      if (matched) continue;
    }
    if (c == ' ') {
      // Runs of blanks become one, and a blank at the start of each call's text is dropped; tabs,
      // CR and LF give nothing.
      if (i > 0 && lastPlain != ' ') out += ' ';
      lastPlain = ' ';
    } else if (c != '\t' && c != '\r' && c != '\n') {
      out += c;
      lastPlain = c;
    }
    ++i;
  }
  return out;
}

std::string TAMimeConverter::TextToHtml(const std::string& text) {
  std::string out;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const char c = text[i];
    if (c == ' ') {
      size_t run = 1;
      while (i + run < size && text[i + run] == ' ') ++run;
      // Two or more blanks become one "&nbsp;" each; a single blank stays a blank.
      if (run >= 2) {
        for (size_t k = 0; k < run; ++k) out += "&nbsp;";
      } else {
        out += ' ';
      }
      i += run;
      continue;
    }
    switch (c) {
      case '\t':
        out += "&nbsp;";
        break;
      case '\r':
        break;
      case '\n':
        // An empty line gives a paragraph: "a\n\nb" and "a\n\r\nb" both give "a<p>\r\nb", the
        // following line end being skipped; a lone LF gives "<br>\r\n" and a CR gives nothing.
        if (i + 1 < size && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
          out += "<p>\r\n";
          if (text[i + 1] == '\r' && i + 2 < size) ++i;
          ++i;
        } else {
          out += "<br>\r\n";
        }
        break;
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
    ++i;
  }
  return out;
}
