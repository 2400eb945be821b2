#pragma once
// The MIME converter turns a stream of data written into it, piece by piece, from one
// transfer form into another: raw bytes, text with CR LF or LF line ends, quoted-printable,
// Base64, simple HTML, uuencode and the 6-bit character layer of BinHex 4.0. Whatever arrives
// is decoded into raw bytes as far as complete units (lines, groups) have come, encoded into
// the output form and kept in an output buffer that Read and Text serve.
//
// Every decoder works on untrusted text: it never writes past the buffer it is given and
// takes characters outside its alphabet as stated below, never as a reason to stop or fail.
#include <cstdint>
#include <functional>
#include <string>

#include "components/mail/AMimeBuffer.h"

enum TAMimeDataType : uint8_t {
  mdtNone = 0,
  mdtBinary = 1,
  mdtPlainText = 2,
  mdtQuotedText = 3,
  mdtUnixText = 4,
  mdtBase64 = 5,
  mdtHtml = 6,
  mdtUuCode = 7,
  mdtBinHex = 8,
};

// The header at the start of decoded BinHex 4.0 data (after the run-length layer).
struct TABinHexHeader {
  std::string FileName;  // at most 255 characters
  char FileType[5] = {0, 0, 0, 0, 0};
  char Creator[5] = {0, 0, 0, 0, 0};
  uint16_t Flags = 0;
  uint32_t DataLength = 0;
  uint32_t ResourceLength = 0;
  uint16_t HeaderChecksum = 0;
};

class TAMimeConverter {
 public:
  using TNotifyEvent = std::function<void(TAMimeConverter* Sender)>;
  // Index: the intermediate bytes taken since Open; Size: the number of the call (1, 2, ...).
  using TProgressEvent = std::function<void(TAMimeConverter* Sender, int Index, int Size)>;

  TAMimeConverter();
  TAMimeConverter(const TAMimeConverter&) = delete;
  TAMimeConverter& operator=(const TAMimeConverter&) = delete;

  // ---- properties
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool v) { autoOpen_ = v; }
  // Quoted-printable decoding turns "_" into a blank (the Q form of encoded words).
  bool HeaderMode() const { return headerMode_; }
  void SetHeaderMode(bool v) { headerMode_ = v; }
  // Read position in the output buffer.
  int Position() const { return static_cast<int>(output_.Position); }
  void SetPosition(int v);
  // Longest line the quoted-printable encoder writes, its soft break included; never more
  // than the 76 of RFC 2045 (the default of 80 gives 76).
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int v) { maxLineLength_ = v; }
  // Bytes in the output buffer.
  int Size() const { return static_cast<int>(output_.Data.size()); }
  TAMimeDataType InputType() const { return inputType_; }
  void SetInputType(TAMimeDataType v) { inputType_ = v; }
  TAMimeDataType OutputType() const { return outputType_; }
  void SetOutputType(TAMimeDataType v) { outputType_ = v; }
  bool IsOpen() const { return open_; }

  // ---- events
  TNotifyEvent OnOpen, OnClose, OnChange;
  TNotifyEvent OnCanceled;  // never raised
  TProgressEvent OnProgress;

  // ---- operations
  // Empties the buffers (when closed) and opens the converter.
  void Open();
  // Converts what is still held back (a short block, a last line without line end) and
  // closes; the output stays readable until the next Open.
  void Close();
  // Takes count bytes; returns count, or 0 when closed and AutoOpen is off.
  [[nodiscard]] int Write(const char* data, int count);
  [[nodiscard]] int Write(const std::string& data) {
    return Write(data.data(), static_cast<int>(data.size()));
  }
  // Copies up to count bytes of output from Position on; returns the number copied.
  int Read(char* buffer, int count);
  // The whole output, regardless of Position.
  std::string Text() const { return output_.Data; }
  void Clear();

  // ---- codec routines (they touch no buffer of the converter)
  // Base64 of count bytes: 4 characters per 3 bytes, CR LF after every 76 characters and
  // after a "="-filled tail.
  static std::string EncodeBase64Block(const char* data, int count);
  // Decodes groups of four characters (CR, LF skipped) into at most count bytes; a character
  // outside the alphabet takes the value of the last one inside it. Returns the bytes.
  static int DecodeBase64Block(const std::string& text, char* buffer, int count);
  // One uuencode line: length character, groups, CR LF after every 60 group characters.
  static std::string EncodeUuLine(const char* data, int count);
  // Decodes uuencoded lines (each led by its length character) into at most max bytes; a
  // line "end" ends the data.
  static int DecodeUuText(const std::string& text, char* buffer, int max);
  // The BinHex 4.0 character layer of count bytes, CR LF after every 64 characters.
  static std::string EncodeBinHexBlock(const char* data, int count);
  // Decodes BinHex 4.0 characters into at most max bytes; a leading ":" is dropped and a
  // later ":" ends the data.
  static int DecodeBinHex(const std::string& text, char* buffer, int max);
  // Reads the BinHex header from the first size bytes of data; fields beyond them stay 0.
  static void ParseBinHexHeader(const char* data, int size, TABinHexHeader& header);
  // UTF-8 to 8-bit text: each sequence gives the low 8 bits of its code point.
  static std::string Utf8ToAnsi(const std::string& text);
  std::string EncodeQuotedPrintable(const std::string& text) const;
  std::string DecodeQuotedPrintable(const std::string& text) const;
  // Uses and updates the in-tag state, so a tag may run across calls.
  std::string HtmlToText(const std::string& text);
  static std::string TextToHtml(const std::string& text);

  // ---- reading routines on a buffer
  // One line from the read position: without html up to LF (a CR before it belongs to the
  // line end), with html up to the first "<br>" or else the first "<p>". The suffix is
  // appended when a line end was found. With complete set, a last line without line end is
  // left in the buffer (returns 0). Returns the length of line.
  static int ReadLine(TAMimeBuffer& buffer, bool html, const std::string& suffix, bool complete,
                      std::string& line);
  // Groups of groupSize significant characters (bytes in skip are passed over), at most
  // about max characters; an incomplete trailing group stays in the buffer. Reads from the
  // read position on and moves it past what was consumed (DropConsumed then removes it, once
  // for many calls). Returns the number of characters collected.
  static int ReadGroups(TAMimeBuffer& buffer, int groupSize, const std::string& skip, int max,
                        std::string& groups);
  // Removes everything before the read position.
  static void DropConsumed(TAMimeBuffer& buffer);

 private:
  void DecodeInput(bool final);
  void EncodeOutput(bool final);
  // Skips a "begin ..." or "(This file ... BinHex 4.0)" line at the start of the input;
  // false while that first line is still incomplete (the input then waits).
  bool SkipIntroduction(bool final);
  bool DecodeUuInputLine(const std::string& line);

  bool autoOpen_ = true;
  bool headerMode_ = false;
  int maxLineLength_ = 80;
  TAMimeDataType inputType_ = mdtBase64;
  TAMimeDataType outputType_ = mdtBinary;

  TAMimeBuffer input_, intermediate_, output_;
  int progressTotal_ = 0;
  int progressCalls_ = 0;
  bool open_ = false;
  bool inTag_ = false;
  bool uuEnded_ = false;       // the "end" line of uuencoded input has been passed
  bool introChecked_ = false;  // the first input line has been looked at
};
