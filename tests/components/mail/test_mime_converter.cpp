// The MIME converter: Base64, uuencode and BinHex 4.0 checked against coreutils base64,
// sharutils uuencode and macutils binhex/hexbin (both directions, data written in pieces of
// any size), quoted-printable, plain text and HTML by table, and malformed input of every
// kind decoded without reading or writing past a buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "components/mail/AMimeConverter.h"
#include "tests/components/mail/mail_fixtures.h"

using mailfix::RandomBytes;
using mailfix::RandomPieces;
using mailfix::ReadFile;
using mailfix::RemoveAll;
using mailfix::WriteFile;

namespace {

// Writes text into c, which takes all of it while it is open (or opens itself).
void Put(TAMimeConverter& c, const std::string& text) {
  EXPECT_EQ(c.Write(text), static_cast<int>(text.size()));
}

std::string Convert(TAMimeDataType in, TAMimeDataType out, const std::string& data,
                    unsigned seed = 1, size_t maxPiece = 97) {
  TAMimeConverter c;
  c.SetInputType(in);
  c.SetOutputType(out);
  c.Open();
  for (const std::string& piece : RandomPieces(data, seed, maxPiece)) Put(c, piece);
  c.Close();
  return c.Text();
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find("\r\n", i);
    if (e == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, e - i));
    i = e + 2;
  }
  return lines;
}

std::vector<std::string> SplitLf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

class MimeConverterPeers : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return stage_.dir() + "/" + name; }
  kvtest::Stage stage_;
};

const size_t kSizes[] = {0, 1, 2, 3, 44, 45, 46, 56, 57, 58, 100, 1000, 4999, 12345};

TEST_F(MimeConverterPeers, Base64MatchesCoreutilsBothWays) {
  ASSERT_FALSE(kvtest::findProgram("base64").empty());
  for (size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = RandomBytes(size, static_cast<unsigned>(size) + 7);
    WriteFile(Path("data"), data);
    std::string reference;
    ASSERT_TRUE(mailfix::Run({"base64", Path("data")}, &reference));

    const std::string encoded = Convert(mdtBinary, mdtBase64, data, static_cast<unsigned>(size));
    EXPECT_EQ(RemoveAll(encoded, "\r\n"), RemoveAll(reference, "\n"));
    for (const std::string& line : SplitCrLf(encoded)) EXPECT_LE(line.size(), 76u);
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '\n') {
        EXPECT_TRUE(i > 0 && encoded[i - 1] == '\r');
      }
    }

    // Decoding the program's text, with LF or CR LF line ends, in pieces of any size.
    EXPECT_EQ(Convert(mdtBase64, mdtBinary, reference, static_cast<unsigned>(size) + 1), data);
    std::string crlf;
    for (char c : reference) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(Convert(mdtBase64, mdtBinary, crlf, static_cast<unsigned>(size) + 2, 5), data);
  }
}

TEST_F(MimeConverterPeers, UuencodeMatchesSharutilsBothWays) {
  ASSERT_FALSE(kvtest::findProgram("uuencode").empty())
      << "sharutils missing (scripts/install-deps)";
  for (size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = RandomBytes(size, static_cast<unsigned>(size) + 11);
    WriteFile(Path("data"), data);
    std::string reference;
    ASSERT_TRUE(mailfix::Run({"uuencode", Path("data"), "data.bin"}, &reference));
    std::vector<std::string> lines = SplitLf(reference);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "begin 644 data.bin");
    EXPECT_EQ(lines.back(), "end");
    // The data lines: everything between "begin" and the closing "`" line.
    const std::vector<std::string> dataLines(lines.begin() + 1, lines.end() - 2);

    if (size > 0) {
      EXPECT_EQ(SplitCrLf(Convert(mdtBinary, mdtUuCode, data)), dataLines);
    }
    EXPECT_EQ(Convert(mdtUuCode, mdtBinary, reference, static_cast<unsigned>(size) + 3), data);

    // Old encoders wrote the value 0 as a blank, and mailers cut trailing blanks.
    std::string oldStyle = "begin 644 data.bin\r\n";
    for (std::string line : dataLines) {
      std::replace(line.begin() + 1, line.end(), '`', ' ');
      while (!line.empty() && line.back() == ' ') line.pop_back();
      oldStyle += line + "\r\n";
    }
    oldStyle += "`\r\nend\r\n";
    EXPECT_EQ(Convert(mdtUuCode, mdtBinary, oldStyle, static_cast<unsigned>(size) + 4, 7), data);
  }
}

// CRC of BinHex 4.0 (CCITT polynomial 0x1021, start 0).
uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Undoes BinHex's run-length layer: 0x90 n repeats the byte before it, 0x90 0 is 0x90 itself.
std::string ExpandRuns(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c != 0x90 || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const auto n = static_cast<unsigned char>(raw[++i]);
    if (n == 0)
      out += '\x90';
    else if (!out.empty())
      out.append(n - 1, out.back());
  }
  return out;
}

std::string Big16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
}
std::string Big32(uint32_t v) {
  return Big16(static_cast<uint16_t>(v >> 16)) + Big16(v & 0xFFFF);
}

TEST_F(MimeConverterPeers, BinHexReadsMacutilsOutput) {
  ASSERT_FALSE(kvtest::findProgram("binhex").empty()) << "macutils missing (scripts/install-deps)";
  const std::string data = RandomBytes(3000, 99);
  WriteFile(Path("sample.dat"), data);
  std::string hqx;
  ASSERT_TRUE(
      mailfix::Run({"sh", "-c", "cd '" + stage_.dir() + "' && binhex -d sample.dat"}, &hqx));
  // The program writes an introduction of its own; the data start at the first ":".
  const std::string body = hqx.substr(hqx.find(':'));
  const std::string raw = ExpandRuns(Convert(mdtBinHex, mdtBinary, body, 5));

  TABinHexHeader header;
  TAMimeConverter::ParseBinHexHeader(raw.data(), static_cast<int>(raw.size()), header);
  EXPECT_EQ(header.FileName, "sample.dat");
  EXPECT_EQ(header.DataLength, data.size());
  EXPECT_EQ(header.ResourceLength, 0u);
  const size_t n = header.FileName.size();
  EXPECT_EQ(header.HeaderChecksum, Crc16(raw.substr(0, n + 20)));
  ASSERT_GE(raw.size(), n + 22 + data.size() + 2);
  EXPECT_EQ(raw.substr(n + 22, data.size()), data);
  EXPECT_EQ(static_cast<uint16_t>((static_cast<unsigned char>(raw[n + 22 + data.size()]) << 8) |
                                  static_cast<unsigned char>(raw[n + 23 + data.size()])),
            Crc16(data));
}

TEST_F(MimeConverterPeers, BinHexWrittenIsReadByHexbin) {
  ASSERT_FALSE(kvtest::findProgram("hexbin").empty()) << "macutils missing (scripts/install-deps)";
  // Data without 0x90, so the run-length layer needs no escapes.
  std::string data = RandomBytes(2500, 3);
  for (char& c : data)
    if (static_cast<unsigned char>(c) == 0x90) c = 0x11;
  std::string head = std::string(1, 8) + "made.bin" + std::string(1, 0) + "TEXT" + "KELV" +
                     Big16(0) + Big32(static_cast<uint32_t>(data.size())) + Big32(0);
  std::string raw = head + Big16(Crc16(head)) + data + Big16(Crc16(data)) + Big16(0);
  const std::string encoded = Convert(mdtBinary, mdtBinHex, raw, 8);
  for (const std::string& line : SplitCrLf(encoded)) EXPECT_LE(line.size(), 64u);
  WriteFile(Path("made.hqx"), "(This file must be converted with BinHex 4.0)\r\n:" +
                                  RemoveAll(encoded, "\r") + ":\n");
  std::string out;
  ASSERT_TRUE(
      mailfix::Run({"sh", "-c", "cd '" + stage_.dir() + "' && hexbin -c -d made.hqx"}, &out))
      << out;
  EXPECT_EQ(ReadFile(Path("made.bin.data")), data) << out;

  // And back through the converter, with the introduction skipped.
  const std::string again =
      Convert(mdtBinHex, mdtBinary, ReadFile(Path("made.hqx")), 9, 13).substr(0, raw.size());
  EXPECT_EQ(again, raw);
}

// ---------------------------------------------------------------------------------------
// Behaviour by table

TEST(MimeConverter, Base64BlocksAndHeldBackRemainder) {
  TAMimeConverter c;
  c.SetInputType(mdtBinary);
  c.SetOutputType(mdtBase64);
  Put(c, std::string(57, 'x'));
  EXPECT_EQ(c.Text().size(), 78u);
  EXPECT_EQ(c.Text().substr(76), "\r\n");
  Put(c, std::string(1, 'y'));
  EXPECT_EQ(c.Text().size(), 78u);  // the 58th byte waits for more or for Close
  c.Close();
  EXPECT_EQ(c.Text().substr(78), "eQ==\r\n");

  // An incomplete last group is not decoded.
  TAMimeConverter d;
  Put(d, "QUJD");
  Put(d, "RA");
  d.Close();
  EXPECT_EQ(d.Text(), "ABC");
  // "=" pads, CR LF is skipped, a character outside the alphabet takes the last value.
  char out[16];
  EXPECT_EQ(TAMimeConverter::DecodeBase64Block("QQ==\r\nQUI=", out, sizeof out), 3);
  EXPECT_EQ(std::string(out, 3), "AAB");
  EXPECT_EQ(TAMimeConverter::DecodeBase64Block("Q!!!", out, sizeof out), 3);
  EXPECT_EQ(std::string(out, 3), std::string("A\x04\x10"));
}

TEST(MimeConverter, UuencodeShortLine) {
  const std::string text = Convert(mdtBinary, mdtUuCode, "0123456789");
  EXPECT_EQ(text.size(), 17u);
  EXPECT_EQ(text[0], '*');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // "end" closes the data only as a line of its own; inside a line it is data.
  char out[64];
  EXPECT_EQ(TAMimeConverter::DecodeUuText("#86)C\r\nend", out, sizeof out), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  const std::string bytes("\x96\xe9\x00", 3);
  const std::string withEnd = TAMimeConverter::EncodeUuLine(bytes.data(), 3);
  ASSERT_EQ(withEnd.substr(1, 3), "END");
  EXPECT_EQ(TAMimeConverter::DecodeUuText(withEnd, out, sizeof out), 3);
  EXPECT_EQ(std::string(out, 3), bytes);
}

TEST(MimeConverter, QuotedPrintableTable) {
  TAMimeConverter c;
  struct {
    const char* in;
    const char* out;
  } decode[] = {
      {"=41", "A"},
      {"=4G", "@"},
      {"a=3Db", "a=b"},
      {"soft=\r\nbreak", "softbreak"},
      {"soft=\nbreak", "softbreak"},
      {"end=", "end"},
      {"end=4", "end"},
      {"a_b", "a_b"},
      {"=e9t=E9", "\xe9t\xe9"},
  };
  for (const auto& t : decode) EXPECT_EQ(c.DecodeQuotedPrintable(t.in), t.out) << t.in;
  c.SetHeaderMode(true);
  EXPECT_EQ(c.DecodeQuotedPrintable("a_b"), "a b");

  EXPECT_EQ(c.EncodeQuotedPrintable("a=b\t\xe9~"), "a=3Db\t=E9~");
  // RFC 2045's rules, as the notification writes them: lines within 76 characters however
  // long MaxLineLength is, a blank or tab at a line's end and a lone CR encoded.
  const std::string line(100, 'q');
  EXPECT_EQ(Convert(mdtPlainText, mdtQuotedText, line + "\r\n"),
            std::string(75, 'q') + "=\r\n" + std::string(25, 'q') + "\r\n");
  EXPECT_EQ(Convert(mdtPlainText, mdtQuotedText, "end \r\ntab\t\r\na\rb\r\n"),
            "end=20\r\ntab=09\r\na=0Db\r\n");
  c.SetMaxLineLength(40);
  EXPECT_EQ(c.EncodeQuotedPrintable(line),
            std::string(39, 'q') + "=\r\n" + std::string(39, 'q') + "=\r\n" + std::string(22, 'q'));
  // Round trip of 8-bit text in pieces: escapes cut by a Write are put together.
  const std::string text =
      "Gr\xfc\xdf"
      "e = \"ok\"\r\nZeile zwei \xe4\xf6\xfc\r\n" +
      std::string(200, '\xe9') + "\r\n";
  const std::string qp = Convert(mdtPlainText, mdtQuotedText, text, 3, 3);
  for (const std::string& l : SplitCrLf(qp)) EXPECT_LE(l.size(), 76u);
  EXPECT_EQ(Convert(mdtQuotedText, mdtPlainText, qp, 4, 2), text);
}

TEST(MimeConverter, PlainTextLineEnds) {
  EXPECT_EQ(Convert(mdtPlainText, mdtPlainText, "a\nb\r\nc"), "a\r\nb\r\nc");
  EXPECT_EQ(Convert(mdtPlainText, mdtUnixText, "a\r\nb\r\n"), "a\nb\n");
  // A CR and its LF in two Writes stay one line end.
  TAMimeConverter c;
  c.SetInputType(mdtPlainText);
  c.SetOutputType(mdtPlainText);
  Put(c, "a\r");
  Put(c, "\nb");
  c.Close();
  EXPECT_EQ(c.Text(), "a\r\nb");
  // Long lines are converted whole.
  const std::string longLine(10000, 'L');
  EXPECT_EQ(Convert(mdtPlainText, mdtPlainText, longLine + "\r\nx"), longLine + "\r\nx");
}

TEST(MimeConverter, Html) {
  EXPECT_EQ(TAMimeConverter::TextToHtml("a  b"), "a&nbsp;&nbsp;b");
  EXPECT_EQ(TAMimeConverter::TextToHtml("a<b"), "a&lt;b");
  EXPECT_EQ(TAMimeConverter::TextToHtml("\"x\" & y\t"), "&quot;x&quot; &amp; y&nbsp;");
  EXPECT_EQ(TAMimeConverter::TextToHtml("a\nb\n\nc"), "a<br>\r\nb<p>\r\nc");
  EXPECT_EQ(Convert(mdtPlainText, mdtHtml, "one\r\ntwo\r\n"), "one<br>\r\ntwo<br>\r\n");

  TAMimeConverter c;
  EXPECT_EQ(c.HtmlToText("<b>word</b>&amp;<BR>"), "word&\r\n");
  EXPECT_EQ(c.HtmlToText(" a  b\t<p>"), "a b\r\n\r\n");
  EXPECT_EQ(c.HtmlToText("&lt;&gt;&quot;&nbsp;x"), "<>\" x");

  // A tag opened at the end of one Write swallows text up to its ">" in the next.
  TAMimeConverter h;
  h.SetInputType(mdtHtml);
  h.SetOutputType(mdtPlainText);
  Put(h, "before<font ");
  Put(h, "color=red>after<br>");
  h.Close();
  EXPECT_EQ(h.Text(), "beforeafter\r\n");
}

TEST(MimeConverter, StateAndEvents) {
  TAMimeConverter c;
  c.SetAutoOpen(false);
  EXPECT_EQ(c.Write("QUJD"), 0);
  EXPECT_EQ(c.Size(), 0);
  EXPECT_FALSE(c.IsOpen());

  int opens = 0, closes = 0, changes = 0, progress = 0, lastIndex = 0, lastCall = 0;
  c.OnOpen = [&](TAMimeConverter*) { ++opens; };
  c.OnClose = [&](TAMimeConverter*) { ++closes; };
  c.OnChange = [&](TAMimeConverter*) { ++changes; };
  c.OnProgress = [&](TAMimeConverter*, int index, int call) {
    ++progress;
    lastIndex = index;
    lastCall = call;
  };
  c.Open();
  c.Open();
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(c.Write("QUJDREVG"), 8);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(lastIndex, 6);
  EXPECT_EQ(lastCall, progress);
  char two[2];
  EXPECT_EQ(c.Read(two, 2), 2);
  EXPECT_EQ(c.Position(), 2);
  EXPECT_EQ(c.Text(), "ABCDEF");  // Text ignores the read position
  c.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(c.Text(), "ABCDEF");  // kept until the next Open
  c.Open();
  EXPECT_EQ(c.Size(), 0);
}

TEST(MimeConverter, Utf8ToAnsi) {
  EXPECT_EQ(TAMimeConverter::Utf8ToAnsi("a\xc3\xa9z"), "a\xe9z");
  EXPECT_EQ(TAMimeConverter::Utf8ToAnsi("\xe2\x82\xac!"), "\xac!");  // low 8 bits of U+20AC
  EXPECT_EQ(TAMimeConverter::Utf8ToAnsi("ok\xc3"), "ok");
  EXPECT_EQ(TAMimeConverter::Utf8ToAnsi("ok\xe2\x82"), "ok");
}

// Garbage of every kind, in pieces, through every pair of forms, and the codec routines with
// buffers of every small size: nothing is read or written outside its buffer (the sanitizer
// build checks), and every routine stays within its bound.
TEST(MimeConverter, MalformedInputStaysInBounds) {
  std::string garbage = RandomBytes(6000, 42);
  garbage += "=\r\n=4=\n==begin 6 x\r\n(This file must be converted with BinHex 4.0)\n:::";
  garbage += "<a <br> <p> &amp &lt; =?=";
  for (int in = mdtNone; in <= mdtBinHex; ++in) {
    for (int out = mdtNone; out <= mdtBinHex; ++out) {
      TAMimeConverter c;
      c.SetInputType(static_cast<TAMimeDataType>(in));
      c.SetOutputType(static_cast<TAMimeDataType>(out));
      for (const std::string& p : RandomPieces(garbage, static_cast<unsigned>(in * 9 + out), 300))
        Put(c, p);
      c.Close();
      char sink[64];
      while (c.Read(sink, sizeof sink) > 0) {
      }
    }
  }
  const std::string text = garbage.substr(0, 500);
  for (int max = 0; max < 12; ++max) {
    std::vector<char> buffer(static_cast<size_t>(max) + 1, '\x5a');
    const int cap = max;
    EXPECT_LE(TAMimeConverter::DecodeBase64Block(text, buffer.data(), cap), std::max(0, cap));
    EXPECT_LE(TAMimeConverter::DecodeUuText(text, buffer.data(), cap), std::max(0, cap));
    EXPECT_LE(TAMimeConverter::DecodeBinHex(text, buffer.data(), cap), std::max(0, cap));
    EXPECT_EQ(buffer[static_cast<size_t>(max)], '\x5a') << max;
  }
  TABinHexHeader header;
  const std::string shortHeader = std::string(1, '\xff') + "abc";
  TAMimeConverter::ParseBinHexHeader(shortHeader.data(), static_cast<int>(shortHeader.size()),
                                     header);
  EXPECT_EQ(header.FileName, "abc");
  EXPECT_EQ(header.DataLength, 0u);
}

}  // namespace
