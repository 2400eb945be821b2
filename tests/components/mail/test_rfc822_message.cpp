// The internet message component: the header it writes from its properties, the loader
// against messages built by python3's email package (structure, part bytes, preloaded
// bodies), uuencode and BinHex blocks made by sharutils and macutils, the header repair,
// scrambled files, the deferred load, and saving (no header injection, no symbolic links).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>

#include "components/mail/AMimeConverter.h"
#include "components/mail/ARfc822Message.h"
#include "components/mail/detail/LineReader.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/harness/fuzz.h"

using mailfix::ReadFile;
using mailfix::WriteFile;

namespace {

std::vector<std::string> Lines(const TARfc822Header& h) {
  return h.Lines();
}

TEST(MessageHeader, BuiltFromProperties) {
  TARfc822Message m;
  const std::vector<std::string> first = Lines(m.Header());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "Date: " + m.Date().Rfc822Date());
  EXPECT_EQ(first[1], "Mime-Version: 1.0");
  EXPECT_EQ(Lines(m.Header()), first);

  TARfc822Route* route = m.RouteList().Add();
  route->SetByHost("mx.example.test");
  EXPECT_EQ(route->Index(), -1);
  const std::vector<std::string> second = Lines(m.Header());
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].rfind("Received: by mx.example.test; ", 0), 0u);
  EXPECT_EQ(route->Index(), 0);
  EXPECT_EQ(Lines(m.Header()).size(), 3u);  // written once

  m.Originator().SetFullAddress("Sender <s@example.test>");
  for (const char* a : {"a@example.test", "B <b@example.test>"})
    m.Recipients().Add()->SetFullAddress(a);
  TARfc822RecipAddress* hidden = m.Recipients().Add();
  hidden->SetFullAddress("h@example.test");
  hidden->SetType(atBcc);
  m.SetMessageId("<1@example.test>");
  m.EnvelopeTo().push_back("a@example.test");
  m.SetSubject("plain subject");
  TARfc822Header& h = m.Header();
  EXPECT_EQ(h.ValuesByName("From"), "Sender <s@example.test>");
  EXPECT_EQ(h.ValuesByName("To"), "a@example.test, B <b@example.test>");
  EXPECT_EQ(h.ValuesByName("Bcc"), "h@example.test");
  EXPECT_EQ(h.ValuesByName("Message-Id"), "<1@example.test>");
  EXPECT_EQ(h.ValuesByName("X-Envelope-To"), "a@example.test");
  EXPECT_EQ(h.ValuesByName("Subject"), "plain subject");
  EXPECT_EQ(h.FieldNames(h.Count() - 1), "Mime-Version");

  // A subject that is no UTF-8 is taken for Latin-1; read back, it is UTF-8.
  m.SetSubject(
      "Gr\xfc\xdf"
      "e");
  EXPECT_EQ(m.Header().ValuesByName("Subject"), "=?ISO-8859-1?Q?Gr=FC=DFe?=");
  EXPECT_EQ(m.Subject(),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  m.SetSubject(
      "Gr\xc3\xb6\xc3\x9f"
      "e \xe2\x9c\x93");
  EXPECT_EQ(m.Header().ValuesByName("Subject"), "=?UTF-8?Q?Gr=C3=B6=C3=9Fe=20=E2=9C=93?=");
  EXPECT_EQ(m.Subject(),
            "Gr\xc3\xb6\xc3\x9f"
            "e \xe2\x9c\x93");
  m.SetSubject("");
  EXPECT_EQ(m.Header().IndexOfField("Subject"), -1);
}

TEST(MessageHeader, LongFieldsAreFoldedAndReadBack) {
  std::string japanese, words;
  for (int i = 0; i < 100; ++i) japanese += "\xE6\x99\x82";
  while (words.size() < 1000) words += "clock ";
  for (const std::string& subject :
       {japanese, words + "end", std::string(1000, 'x'), std::string("=?UTF-8?Q?raw?= text")}) {
    TARfc822Message m;
    m.SetSubject(subject);
    EXPECT_EQ(m.Subject(), subject);
    const std::string head = m.HeaderText();
    for (size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      EXPECT_LE(end - start, 78u + 9u) << head.substr(start, end - start);
  }
}

TEST(MessageHeader, LongDisplayNamesAreFoldedAndReadBack) {
  // The names NotificationTest.LongDisplayNamesAreFolded sends too.
  for (const std::string& name : mailfix::LongDisplayNames()) {
    SCOPED_TRACE(name);
    TARfc822Message m;
    m.Originator().SetAlias("kelvane");
    m.Originator().SetDomain("example.test");
    m.Originator().SetFullName(name);
    for (const char* alias : {"ops", "admin"}) {
      TARfc822RecipAddress* r = m.Recipients().Add();
      r->SetAlias(alias);
      r->SetDomain("example.test");
      r->SetFullName(name);
    }
    const std::string head = m.HeaderText();
    EXPECT_EQ(mailfix::HeaderLimitOffence(head), "") << head;
    // Read back by the model's own reader.
    kvtest::Stage stage;
    const std::string file = stage.dir() + "/m.eml";
    mailfix::WriteFile(file, head + "\r\nbody\r\n");
    TARfc822Message back;
    ASSERT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.Originator().FullName(), name);
    ASSERT_EQ(back.Recipients().Count(), 2);
    EXPECT_EQ(back.Recipients().Items(1)->FullName(), name);
    EXPECT_EQ(back.Recipients().Items(1)->ShortAddress(), "admin@example.test");
  }
}

TEST(MessageHeader, ContentFieldsOfTheBodyStructure) {
  TARfc822Message m;
  TARfc822Part* p = m.BodyStructure().Add();
  EXPECT_EQ(m.Header().IndexOfField("Content-Type"), -1);  // text/plain, 7bit
  p->Content().SetEncoding("8bit");
  EXPECT_EQ(m.Header().ValuesByName("Content-Type"), "text/plain");
  EXPECT_EQ(m.Header().ValuesByName("Content-Transfer-Encoding"), "8bit");

  TARfc822Message multi;
  multi.BodyStructure().Add()->Content().SetContent("multipart/mixed; boundary=\"b1\"");
  EXPECT_EQ(multi.Header().ValuesByName("Content-Type"), "multipart/mixed; boundary=\"b1\"");
  EXPECT_EQ(multi.Header().IndexOfField("Content-Transfer-Encoding"), -1);

  TARfc822Message two;
  two.Header().AddField("Content-Type", "multipart/alternative; boundary=x");
  two.BodyStructure().Add()->Content().SetContent("text/html");
  two.BodyStructure().Add();
  EXPECT_EQ(two.Header().ValuesByName("Content-Type"), "multipart/alternative; boundary=x");
}

class MessageFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return stage_.dir() + "/" + name; }
  std::string Write(const std::string& name, const std::string& data) const {
    WriteFile(Path(name), data);
    return Path(name);
  }
  // The decoded bytes of a part, read back from the open file.
  static std::string PartBytes(TARfc822Message& m, TARfc822Part* part) {
    std::string raw;
    char buffer[1000];
    for (int n; (n = part->ReadData(m.FileHandle(), buffer, sizeof buffer)) > 0;)
      raw.append(buffer, static_cast<size_t>(n));
    const std::string& e = part->Content().Encoding();
    if (e != "base64" && e != "quoted-printable") return raw;
    TAMimeConverter c;
    c.SetInputType(e == "base64" ? mdtBase64 : mdtQuotedText);
    c.SetOutputType(e == "base64" ? mdtBinary : mdtPlainText);
    EXPECT_EQ(c.Write(raw), static_cast<int>(raw.size()));
    c.Close();
    return c.Text();
  }
  static std::string TrimBreaks(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  }
  static std::string Joined(const TStrings& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
  kvtest::Stage stage_;
};

TEST_F(MessageFiles, StructureMatchesPythonEmail) {
  const std::string python = mailfix::Python();
  ASSERT_FALSE(python.empty());
  std::string out;
  ASSERT_TRUE(mailfix::Run(
      {python, kvtest::sourceDir() + "/tests/components/mail/mime_samples.py", stage_.dir()}, &out))
      << out;
  const QJsonObject manifest =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(Path("manifest.json")))).object();
  ASSERT_EQ(manifest.size(), 4);
  for (auto it = manifest.begin(); it != manifest.end(); ++it) {
    const std::string name = it.key().toStdString();
    SCOPED_TRACE(name);
    // Preloading reads the text parts once; here every part is read by the test.
    TARfc822Message m;
    m.SetPreLoad(false);
    int lastProgress = -1;
    bool ordered = true;
    m.OnProgress = [&](TARfc822Message*, int p) {
      ordered &= p >= lastProgress && p <= 100;
      lastProgress = p;
    };
    ASSERT_TRUE(m.LoadFromFile(Path(name)));
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastProgress, 100);
    const QJsonArray parts = it.value().toObject()["parts"].toArray();
    ASSERT_EQ(m.BodyStructure().Count(), parts.size() + 1);
    TARfc822Part* root = m.BodyStructure().Items(0);
    EXPECT_EQ(root->Id(), 1);
    EXPECT_EQ(root->Content().Type(), it.value().toObject()["root"].toString().toStdString());
    EXPECT_EQ(root->SourceFileName(), Path(name));
    int firstText = -1, firstHtml = -1;
    for (int i = 0; i < parts.size(); ++i) {
      const QJsonObject expected = parts[i].toObject();
      TARfc822Part* part = m.BodyStructure().Items(i + 1);
      const std::string type = expected["type"].toString().toStdString();
      EXPECT_EQ(part->Content().Type(), type) << i;
      EXPECT_EQ(part->FileName(), expected["filename"].toString().toStdString()) << i;
      EXPECT_EQ(part->Type(), ptMime);
      EXPECT_GT(part->Id(), part->ParentId());
      if (type == "text/plain" && firstText < 0) firstText = i + 1;
      if (type == "text/html" && firstHtml < 0) firstHtml = i + 1;
      if (type.rfind("multipart/", 0) == 0) continue;
      const std::string payload = mailfix::Unhex(expected["payload"].toString().toStdString());
      std::string ours = PartBytes(m, part), theirs = payload;
      if (part->Content().Encoding() == "quoted-printable") {
        // Decoded quoted-printable is text with CR LF line ends.
        ours = mailfix::RemoveAll(ours, "\r");
        theirs = mailfix::RemoveAll(theirs, "\r");
      }
      EXPECT_EQ(TrimBreaks(ours), TrimBreaks(theirs)) << i;
    }
    if (parts.isEmpty()) firstText = 0;
    EXPECT_EQ(m.BodyPartIndex(), firstText);
    EXPECT_EQ(m.HtmlPartIndex(), firstHtml);
    EXPECT_TRUE(m.Body().empty());
  }

  // The nested message: alternative inside mixed, numbered after its parent.
  TARfc822Message nested;
  ASSERT_TRUE(nested.LoadFromFile(Path("nested.eml")));
  std::vector<std::pair<int, int>> ids;
  for (int i = 0; i < nested.BodyStructure().Count(); ++i)
    ids.emplace_back(nested.BodyStructure().Items(i)->Id(),
                     nested.BodyStructure().Items(i)->ParentId());
  EXPECT_EQ(ids, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 1}}));
  EXPECT_EQ(Joined(nested.Body()), "plain body\nline two\n\n");
  EXPECT_EQ(Joined(nested.HtmlBody()), "<html><body>html body</body></html>\n\n");

  TARfc822Message mixed;
  ASSERT_TRUE(mixed.LoadFromFile(Path("mixed_crlf.eml")));
  // Encoded words of Latin-1 are read into UTF-8; the body keeps its own bytes.
  EXPECT_EQ(mixed.Subject(),
            "Gr\xc3\xbc\xc3\x9f"
            "e aus dem Test");
  EXPECT_EQ(mixed.Originator().FullName(), "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(mixed.MessageId(), "<mixed.1@example.test>");
  ASSERT_EQ(mixed.Recipients().Count(), 2);
  EXPECT_EQ(mixed.Recipients().Items(1)->FullName(), "Doe, Jane");
  EXPECT_EQ(mixed.Body()[0], "Erste Zeile mit Umlauten: \xe4\xf6\xfc");
  EXPECT_EQ(mixed.Body()[2], std::string(120, 'x'));
  EXPECT_EQ(mixed.BodyPartIndex(), 1);
  EXPECT_EQ(mixed.HtmlPartIndex(), 2);
}

TEST_F(MessageFiles, PlainBodiesHeadersAndEnvelope) {
  TARfc822Message m;
  const std::string text =
      "Received: from a.test (b.test [192.0.2.9]) by mx.test; Tue, 05 Dec 2006 14:03:09 +0100\n"
      "From: Jane\n\t<jane@example.test>\n"
      "X-Envelope-To: <r1@example.test>, r2@example.test\n"
      "Date: Wed, 06 Dec 2006 10:00:00 -0500\n"
      "Bad Field: dropped\n"
      "-dash: dropped\n"
      "\n"
      "Body line 1\nBody line 2\n";
  ASSERT_TRUE(m.LoadFromFile(Write("lf.eml", text)));
  EXPECT_EQ(m.MimeVersion(), "");  // reading Header would write "1.0" again
  EXPECT_EQ(m.Header().ValuesByName("From"), "Jane\r\n <jane@example.test>");  // fold kept
  EXPECT_EQ(m.Originator().ShortAddress(), "jane@example.test");
  EXPECT_EQ(m.EnvelopeTo(), (TStrings{"r1@example.test", "r2@example.test"}));
  EXPECT_EQ(m.Date().Day(), 6);
  EXPECT_EQ(m.Date().TimeZone(), -300);
  ASSERT_EQ(m.RouteList().Count(), 1);
  EXPECT_EQ(m.RouteList().Items(0)->FromIp(), "192.0.2.9");
  EXPECT_EQ(m.RouteList().Items(0)->Index(), 0);
  EXPECT_EQ(m.Header().IndexOfField("Bad Field"), -1);
  TARfc822Part* root = m.BodyStructure().Items(0);
  EXPECT_EQ(root->Content().Content(), "text/plain; charset=us-ascii");
  EXPECT_EQ(root->Content().Encoding(), "7bit");
  EXPECT_EQ(root->StartPos(), static_cast<int64_t>(text.find("Body")));
  EXPECT_EQ(root->Lines(), 2);
  EXPECT_EQ(m.Body(), (TStrings{"Body line 1", "Body line 2"}));

  // A file without an empty line is all header, with an empty body at its end.
  TARfc822Message noBody;
  ASSERT_TRUE(noBody.LoadFromFile(Write("nobody.eml", "Subject: s\r\nTo: t@x.test")));
  EXPECT_EQ(noBody.Subject(), "s");
  EXPECT_EQ(noBody.BodyStructure().Items(0)->Size(), 0);
  // Empty files and a header that begins with its empty line.
  TARfc822Message empty;
  ASSERT_TRUE(empty.LoadFromFile(Write("empty.eml", "")));
  EXPECT_EQ(empty.BodyStructure().Count(), 1);
  TARfc822Message bare;
  ASSERT_TRUE(bare.LoadFromFile(Write("bare.eml", "\r\nonly body\r\n")));
  EXPECT_EQ(bare.Body(), (TStrings{"only body"}));
  EXPECT_FALSE(m.LoadFromFile(Path("missing.eml")));
}

TEST_F(MessageFiles, HeaderRepair) {
  const std::string split =
      "From: a@example.test\r\nSubject: first half\r\n\r\n"
      "X-Mailer: second half\r\nTo: b@example.test\r\n\r\nthe body\r\n";
  TARfc822Message plain;
  ASSERT_TRUE(plain.LoadFromFile(Write("split.eml", split)));
  EXPECT_EQ(plain.Header().IndexOfField("X-Mailer"), -1);
  EXPECT_EQ(plain.Body().front(), "X-Mailer: second half");

  TARfc822Message repaired;
  repaired.SetAutoRepairHeader(true);
  ASSERT_TRUE(repaired.LoadFromFile(Path("split.eml")));
  EXPECT_EQ(repaired.Header().ValuesByName("X-Mailer"), "second half");
  EXPECT_EQ(repaired.Recipients().Count(), 1);
  EXPECT_EQ(repaired.Body(), (TStrings{"the body"}));

  // A second block with a line that is no field stays body.
  TARfc822Message kept;
  kept.SetAutoRepairHeader(true);
  ASSERT_TRUE(kept.LoadFromFile(Write("kept.eml",
                                      "From: a@example.test\r\n\r\nX-Seen: y\r\n"
                                      "plain words\r\n")));
  EXPECT_EQ(kept.Header().IndexOfField("X-Seen"), -1);
  EXPECT_EQ(kept.Body().size(), 2u);

  // A multipart body that begins right after the repaired block, without an empty line.
  TARfc822Message multi;
  multi.SetAutoRepairHeader(true);
  ASSERT_TRUE(multi.LoadFromFile(
      Write("multi.eml",
            "From: a@example.test\r\n\r\nX-Mailer: m\r\nContent-Type: multipart/mixed; "
            "boundary=\"b\"\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\ninside\r\n--b--\r\n")));
  EXPECT_EQ(multi.Header().ValuesByName("Content-Type"), "multipart/mixed; boundary=\"b\"");
  ASSERT_EQ(multi.BodyStructure().Count(), 2);
  EXPECT_EQ(multi.Body(), (TStrings{"inside"}));
}

TEST_F(MessageFiles, EmbeddedUuencodeAndBinHexBlocks) {
  ASSERT_FALSE(kvtest::findProgram("uuencode").empty());
  ASSERT_FALSE(kvtest::findProgram("binhex").empty());
  const std::string data = mailfix::RandomBytes(700, 77);
  WriteFile(Path("att.bin"), data);
  std::string uu, hqx;
  ASSERT_TRUE(mailfix::Run({"uuencode", Path("att.bin"), "att.bin"}, &uu));
  ASSERT_TRUE(mailfix::Run({"sh", "-c", "cd '" + stage_.dir() + "' && binhex -d att.bin"}, &hqx));
  hqx = "(This file must be converted with BinHex 4.0)\n" + hqx.substr(hqx.find(':'));
  const std::string head = "From: a@example.test\nSubject: blocks\n\n";
  const std::string text = head + "line one\nline two\n" + uu + "between\n\n" + hqx + "after\n";
  TARfc822Message m;
  ASSERT_TRUE(m.LoadFromFile(Write("blocks.eml", text)));
  ASSERT_EQ(m.BodyStructure().Count(), 3);
  TARfc822Part* root = m.BodyStructure().Items(0);
  TARfc822Part* uuPart = m.BodyStructure().Items(1);
  TARfc822Part* hexPart = m.BodyStructure().Items(2);
  EXPECT_EQ(root->Lines(), 2);
  EXPECT_EQ(root->Size(), static_cast<int64_t>(text.find("begin")) - root->StartPos());
  EXPECT_EQ(uuPart->Type(), ptUuCode);
  EXPECT_EQ(uuPart->Id(), 2);
  EXPECT_EQ(uuPart->ParentId(), 1);
  EXPECT_EQ(uuPart->FileName(), "att.bin");
  EXPECT_EQ(uuPart->StartPos(), static_cast<int64_t>(text.find("begin")));
  EXPECT_EQ(uuPart->Size(), static_cast<int64_t>(uu.size()));
  EXPECT_EQ(hexPart->Type(), ptBinHex);
  EXPECT_EQ(hexPart->Id(), 3);
  EXPECT_EQ(hexPart->FileName(), "att.bin");
  EXPECT_EQ(hexPart->StartPos(), static_cast<int64_t>(text.find("(This file")));
  const size_t closing = text.find('\n', text.rfind(':')) + 1;
  EXPECT_EQ(hexPart->Size(), static_cast<int64_t>(closing) - hexPart->StartPos());
  EXPECT_EQ(m.Body(), (TStrings{"line one", "line two"}));

  // The block's bytes decode to the file again.
  std::string raw;
  char buffer[512];
  for (int n; (n = uuPart->ReadData(m.FileHandle(), buffer, sizeof buffer)) > 0;)
    raw.append(buffer, static_cast<size_t>(n));
  TAMimeConverter c;
  c.SetInputType(mdtUuCode);
  EXPECT_EQ(c.Write(raw), static_cast<int>(raw.size()));
  c.Close();
  EXPECT_EQ(c.Text(), data);

  // Not block starts: no mode, mode 0, no name; and a block without its end.
  TARfc822Message none;
  ASSERT_TRUE(none.LoadFromFile(
      Write("noblock.eml", head + "begin \nbegin 0 x\nbegin 644\nbegin 644 y\nM86)C\n")));
  EXPECT_EQ(none.BodyStructure().Count(), 1);
  EXPECT_EQ(none.BodyStructure().Items(0)->Lines(), 5);
}

TEST_F(MessageFiles, MultipartEdges) {
  const std::string head =
      "From: a@example.test\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n";
  // A delimiter with trailing blanks is no delimiter; an unclosed last part runs to the end;
  // two uuencoded blocks in one part both get the part's number plus one.
  const std::string text = head +
                           "preamble\r\n--XX \r\n--XX\r\nContent-Type: text/plain\r\n\r\n"
                           "first\r\nbegin 644 a\r\n#86)C\r\n`\r\nend\r\nbegin 644 b\r\n"
                           "#86)C\r\n`\r\nend\r\n--XX\r\n\r\n--XX\r\n"
                           "Content-Type: text/html\r\n\r\nlast part\r\nno close line\r\n";
  TARfc822Message m;
  ASSERT_TRUE(m.LoadFromFile(Write("edges.eml", text)));
  std::vector<std::tuple<int, int, int>> parts;  // id, parent, type
  for (int i = 0; i < m.BodyStructure().Count(); ++i) {
    TARfc822Part* p = m.BodyStructure().Items(i);
    parts.emplace_back(p->Id(), p->ParentId(), p->Type());
  }
  EXPECT_EQ(parts, (std::vector<std::tuple<int, int, int>>{{1, 0, ptMime},
                                                           {2, 1, ptMime},
                                                           {3, 2, ptUuCode},
                                                           {3, 2, ptUuCode},
                                                           {5, 1, ptMime},
                                                           {6, 1, ptMime}}));
  EXPECT_EQ(m.BodyStructure().Items(4)->Size(), 0);  // delimiter right after the empty line
  TARfc822Part* last = m.BodyStructure().Items(5);
  EXPECT_EQ(last->StartPos() + last->Size(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(m.HtmlBody(), (TStrings{"last part", "no close line"}));
  // The text part runs to its delimiter, its embedded blocks included.
  ASSERT_EQ(m.Body().size(), 9u);
  EXPECT_EQ(m.Body().front(), "first");
  EXPECT_EQ(m.BodyStructure().Items(1)->Lines(), 1);

  // Nesting deeper than the bound is read as lines, not as a stack of scans.
  std::string deep = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 0; i < 200; ++i)
    deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            std::to_string(i + 1) + "\"\r\n\r\n";
  TARfc822Message d;
  ASSERT_TRUE(d.LoadFromFile(Write("deep.eml", deep)));
  EXPECT_LE(d.BodyStructure().Count(), TARfc822Message::MaxMimeDepth + 2);
}

TEST_F(MessageFiles, ScrambledFile) {
  std::string text =
      "From: a@example.test\r\nSubject: hidden\r\nContent-Type: multipart/mixed; "
      "boundary=q\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\nsecret\r\n--q--\r\n";
  std::string stored = text;
  ScrambleBytes(stored.data(), static_cast<int>(stored.size()));
  TARfc822Message m;
  ASSERT_TRUE(m.LoadFromFile(Write("scrambled.eml", std::string(1, '\0') + stored)));
  EXPECT_EQ(m.Subject(), "hidden");
  ASSERT_EQ(m.BodyStructure().Count(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(m.BodyStructure().Items(i)->Encrypted());
  EXPECT_EQ(m.Body(), (TStrings{"secret"}));
  EXPECT_EQ(m.BodyStructure().Items(1)->StartPos(), static_cast<int64_t>(text.find("secret")) + 1);
}

TEST_F(MessageFiles, MalformedFilesEnd) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::string junk = mailfix::RandomBytes(5000 + seed * 100, seed);
    if (seed % 2)
      junk = "Content-Type: multipart/mixed; boundary=\"\x01\"\r\n\r\n--\x01\r\n" + junk;
    if (seed % 3 == 0) junk = "From: x\r\n\r\nbegin 644 y\r\n" + junk;
    TARfc822Message m;
    m.SetAutoRepairHeader(seed % 4 == 0);
    ASSERT_TRUE(m.LoadFromFile(Write("junk.eml", junk)));
    EXPECT_GE(m.BodyStructure().Count(), 1);
  }
}

TEST_F(MessageFiles, DeferredLoad) {
  int argc = 1;
  char name[] = "mailfix";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TARfc822Message m;
  m.SetAsyncLoad(true);
  int loaded = 0;
  m.OnFileLoaded = [&](TARfc822Message*) { ++loaded; };
  ASSERT_TRUE(m.LoadFromFile(Write("async.eml", "Subject: later\r\n\r\nbody\r\n")));
  EXPECT_EQ(m.Subject(), "");  // nothing before the timer fires
  QElapsedTimer t;
  t.start();
  while (!loaded && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(m.Subject(), "later");
  EXPECT_EQ(m.FileHandle(), -1);  // a deferred load closes the file it opened
}

TEST_F(MessageFiles, SavedFileIsSafeAndReadable) {
  TARfc822Message m;
  m.Originator().SetFullAddress("Sender <s@example.test>");
  m.Recipients().Add()->SetFullAddress("To One <one@example.test>");
  TARfc822RecipAddress* bcc = m.Recipients().Add();
  bcc->SetFullAddress("hidden@example.test");
  bcc->SetType(atBcc);
  m.SetSubject("Hello\r\nBcc: injected@evil.test\r\n\r\nfake body");
  m.Header().AddField("X-Note", "line\nX-Other: injected");
  m.Body() = {"first line", ".", "last"};
  const std::string path = Path("saved.eml");
  int saved = 0;
  m.OnFileSaved = [&](TARfc822Message*) { ++saved; };
  ASSERT_TRUE(m.SaveToFile(path));
  EXPECT_EQ(saved, 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string python = mailfix::Python();
  ASSERT_FALSE(python.empty());
  std::string out;
  ASSERT_TRUE(mailfix::Run({python, "-c",
                            "import sys, email\n"
                            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                            "print(sorted(set(k.lower() for k in m.keys())))\n"
                            "print(m.get_payload().replace('\\n', '|'))\n",
                            path},
                           &out))
      << out;
  EXPECT_EQ(out,
            "['date', 'from', 'mime-version', 'subject', 'to', 'x-note']\n"
            "first line|.|last|\n");

  // With BccMode the field is kept.
  m.SetBccMode(true);
  ASSERT_TRUE(m.SaveToFile(path));
  EXPECT_NE(ReadFile(path).find("Bcc: hidden@example.test\r\n"), std::string::npos);

  // A loaded message is saved with its body as it stands in the file.
  TARfc822Message loaded;
  const std::string original = "From: a@example.test\r\nSubject: s\r\n\r\nbody\r\n\x01\xff\r\n";
  ASSERT_TRUE(loaded.LoadFromFile(Write("orig.eml", original)));
  ASSERT_TRUE(loaded.SaveToFile(Path("copy.eml")));
  const std::string copy = ReadFile(Path("copy.eml"));
  EXPECT_EQ(copy.substr(copy.find("\r\n\r\n")), "\r\n\r\nbody\r\n\x01\xff\r\n");

  // Never through a symbolic link.
  WriteFile(Path("target"), "keep");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link.eml").c_str()), 0);
  int errors = 0;
  m.OnFileError = [&](TARfc822Message*) { ++errors; };
  EXPECT_FALSE(m.SaveToFile(Path("link.eml")));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(ReadFile(Path("target")), "keep");
}

TEST_F(MessageFiles, SavedRecipientsReadBackWhateverTheirNamesHold) {
  // Names with commas, quotes, brackets and letters beyond ASCII, written quoted or as
  // encoded words, and comments of the same: every recipient reads back as it was saved.
  const struct {
    TARfc822AddressType type;
    std::string name, comment, address;
  } recipients[] = {
      {atTo, "Doe, Jane", "", "jane@example.test"},
      {atTo, "M\xC3\xBCller, Hans", "", "hans@example.test"},
      {atTo, "", "", "bob@example.test"},
      {atTo, "Doe, John (Lab) \"X\" a\\b", "", "lab@example.test"},
      {atTo, "\xC3\x86r\xC3\xB8 \"Chef\", <Zeit> (Dienst)", "", "chef@example.test"},
      {atCc, "", "Hans, at work", "work@example.test"},
      {atCc, "Ops",
       "Gr\xC3\xB6\xC3\x9F"
       "e, Team",
       "ops@example.test"},
  };
  TARfc822Message m;
  m.Originator().SetFullAddress("Sender <s@example.test>");
  for (const auto& r : recipients) {
    TARfc822RecipAddress* a = m.Recipients().Add();
    a->SetType(r.type);
    a->SetShortAddress(r.address);
    a->SetFullName(r.name);
    a->SetComment(r.comment);
  }
  m.Body() = {"body"};
  ASSERT_TRUE(m.SaveToFile(Path("names.eml")));
  TARfc822Message back;
  ASSERT_TRUE(back.LoadFromFile(Path("names.eml")));
  ASSERT_EQ(back.Recipients().Count(), int(std::size(recipients))) << ReadFile(Path("names.eml"));
  for (int i = 0; i < back.Recipients().Count(); ++i) {
    const TARfc822RecipAddress* r = back.Recipients().Items(i);
    SCOPED_TRACE(recipients[i].address);
    EXPECT_EQ(r->Type(), recipients[i].type);
    EXPECT_EQ(r->FullName(), recipients[i].name);
    EXPECT_EQ(r->Comment(), recipients[i].comment);
    EXPECT_EQ(r->ShortAddress(), recipients[i].address);
  }
}

TEST_F(MessageFiles, SavedIntoTheFileItWasLoadedFrom) {
  // The body is copied from the loaded file while the new one is written: the old save
  // truncated that file first and then copied its own output into itself without end.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "body line " + std::to_string(i) + "\r\n";
  const std::string path = Write("inbox.eml", "From: a@example.test\r\nSubject: s\r\n\r\n" + body);
  chmod(path.c_str(), 0640);
  TARfc822Message m;
  ASSERT_TRUE(m.LoadFromFile(path));
  m.SetSubject("changed");
  ASSERT_TRUE(m.SaveToFile(path));
  const std::string saved = ReadFile(path);
  ASSERT_NE(saved.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(saved.substr(saved.find("\r\n\r\n") + 4), body);
  EXPECT_NE(saved.find("Subject: changed\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

  // Saved again from the still open file (its old content), then read back.
  ASSERT_TRUE(m.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), saved);
  TARfc822Message back;
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.Subject(), "changed");
  EXPECT_EQ(back.Body().size(), 2000u);
  for (const auto& entry : std::filesystem::directory_iterator(Path("")))
    EXPECT_EQ(entry.path().filename().string().find("inbox.eml."), std::string::npos)
        << "no temporary file left: " << entry.path();
}

TEST_F(MessageFiles, ASaveKeepsEveryLineItRead) {
  // Files a mail program may meet: no empty line after the header, an mbox "From " line,
  // field names spelt their own way and no Date. Nothing is lost, nothing renamed or added.
  std::string body;
  for (int i = 0; i < 500; ++i) body += "line " + std::to_string(i) + " of the text\r\n";
  struct Case {
    const char* name;
    std::string file, head, rest;  // the saved file: head, an empty line where none was, rest
  };
  const std::string fields = "From: a@example.test\r\nMessage-ID: <1@example.test>\r\n";
  const std::vector<Case> cases = {
      {"no empty line before the body", fields + body, fields, body},
      {"mbox line first",
       "From a@example.test Sat Dec 12 10:00:00 2026\r\n" + fields + "\r\n" + body,
       "From a@example.test Sat Dec 12 10:00:00 2026\r\n" + fields, body},
      {"all header, no body", fields, fields, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("keep.eml", c.file);
    TARfc822Message m;
    ASSERT_TRUE(m.LoadFromFile(path));
    ASSERT_TRUE(m.SaveToFile(Path("saved.eml")));
    // The fields the model adds for a plain body are all it adds.
    const std::string saved = ReadFile(Path("saved.eml"));
    EXPECT_TRUE(saved == c.head +
                             "Mime-Version: 1.0\r\nContent-Type: text/plain; "
                             "charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
                             c.rest)
        << saved.substr(0, 300);
  }

  // A file saved over keeps its owner where the saver may give it (root may).
  if (geteuid() == 0) {
    const std::string path = Write("owned.eml", fields + "\r\n" + body);
    ASSERT_EQ(chown(path.c_str(), 12345, 12346), 0);
    TARfc822Message m;
    ASSERT_TRUE(m.LoadFromFile(path));
    ASSERT_TRUE(m.SaveToFile(path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 12346u);
  }
}

TEST_F(MessageFiles, ManyUnclosedBlocksLoadInOnePass) {
  // Block openers without their ends, in a body and in a file without an empty line: each
  // would have scanned to the end of the file on its own.
  std::string openers;
  for (int i = 0; i < 20000; ++i)
    openers += i % 2 ? "begin 644 f.bin\r\n" : "(This file must be converted with BinHex 4.0)\r\n";
  for (const std::string& file : {"Subject: s\r\n\r\n" + openers, "Subject: s\r\n" + openers}) {
    const auto start = std::chrono::steady_clock::now();
    TARfc822Message m;
    ASSERT_TRUE(m.LoadFromFile(Write("open.eml", file)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(m.BodyStructure().Count(), 1);
  }
}

TEST_F(MessageFiles, ALongRecipientListLoadsInOnePass) {
  // A "To" field of 200,000 addresses (3 MB), folded over many lines: the old split cut
  // each address off the front of the rest, 16 s in a release build.
  constexpr int kCount = 200000;
  std::string to = "To: ";
  for (int i = 0; i < kCount; ++i) {
    if (i) to += i % 4 ? ", " : ",\r\n\t";
    to += i % 10 == 3 ? "\"Doe, J" + std::to_string(i) + "\" <j" + std::to_string(i) + "@x.test>"
                      : 'u' + std::to_string(i) + "@x.test (c)";
  }
  TARfc822Message m;
  ASSERT_TRUE(m.LoadFromFile(Write("many.eml", "From: a@x.test\r\n" + to + "\r\n\r\nbody\r\n")));
  ASSERT_EQ(m.Recipients().Count(), kCount);
  EXPECT_EQ(m.Recipients().Items(0)->ShortAddress(), "u0@x.test");
  EXPECT_EQ(m.Recipients().Items(0)->Comment(), "c");
  EXPECT_EQ(m.Recipients().Items(3)->FullName(), "Doe, J3");
  EXPECT_EQ(m.Recipients().Items(kCount - 1)->ShortAddress(),
            'u' + std::to_string(kCount - 1) + "@x.test");
}

TEST_F(MessageFiles, ACcOfUnclosedEncodedWordsLoadsInProportion) {
  // Display names that open encoded words and never close them, as a hostile sender writes.
  constexpr int kCount = 20000;
  std::string cc = "Cc: ";
  for (int i = 0; i < kCount; ++i) {
    if (i) cc += i % 4 ? ", " : ",\r\n\t";
    cc += "=?utf-8?Q?aaaaaaa <u" + std::to_string(i) + "@x.test>";
  }
  const std::string file = "From: a@x.test\r\n" + cc + "\r\n\r\nbody\r\n";
  const std::string path = Write("cc.eml", file);
  TARfc822Message m;
  kvtest::ExpectBoundedWork("loading the Cc field", file.size(),
                            [&] { ASSERT_TRUE(m.LoadFromFile(path)); });
  ASSERT_EQ(m.Recipients().Count(), kCount);
  EXPECT_EQ(m.Recipients().Items(kCount - 1)->ShortAddress(),
            'u' + std::to_string(kCount - 1) + "@x.test");
}

TEST_F(MessageFiles, ALineArrivingOverManyBlocksIsSearchedForItsEndOnce) {
  // The reader under every body loop, with blocks of 16 bytes: a line of 8 MB was searched
  // for its end from its start again after each block, 2^19 times (a minute, not seconds).
  constexpr size_t kLine = 8u << 20;
  const std::string path = Write("blocks.eml", std::string(kLine, 'x') + "\r\ntail");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  rfc822_detail::LineReader reader(fd, false, 16);
  std::string line;
  bool terminated = false;
  kvtest::FuzzLimits limits;
  limits.msPerKiB = 1;
  kvtest::ExpectBoundedWork(
      "reading the line", kLine,
      [&] {
        reader.Fill();
        line = reader.Take(&terminated);
      },
      limits);
  EXPECT_EQ(line.size(), kLine);
  EXPECT_TRUE(terminated);
  reader.Fill();
  EXPECT_EQ(reader.Take(&terminated), "tail");
  EXPECT_FALSE(terminated);
  EXPECT_TRUE((reader.Fill(), reader.Empty()));
  close(fd);
}

TEST_F(MessageFiles, ABodyLineOfMegabytesLoadsInEachReaderOfABody) {
  // A sender's line of 16 MB with no line feed, in each loop that reads a body by lines.
  const std::string line(16u << 20, 'M');
  struct Shape {
    const char* what;
    std::string file;
  };
  const Shape shapes[] = {
      {"a plain body", "From: a@x.test\r\n\r\n" + line},
      {"a part of a multipart body",
       "From: a@x.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
       "\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
           line + "\r\n--b--\r\n"},
      {"an uuencoded block", "From: a@x.test\r\n\r\nbegin 644 f.bin\r\n" + line + "\r\nend\r\n"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string path = Write("long.eml", shape.file);
    TARfc822Message m;
    kvtest::ExpectBoundedWork(shape.what, shape.file.size(),
                              [&] { ASSERT_TRUE(m.LoadFromFile(path)); });
    EXPECT_GE(m.BodyStructure().Count(), 1);
  }
}

TEST_F(MessageFiles, AHeaderOfManyShortFieldsIsSearchedForItsEndOnce) {
  // 8 MB of header in fields of 6 bytes: the end of the header was searched for from the
  // start again after every piece of 4 KB read.
  std::string file;
  while (file.size() < (8u << 20)) file += "X: 1\r\n";
  file += "\r\nbody\r\n";
  const std::string path = Write("short.eml", file);
  kvtest::FuzzLimits limits;
  limits.msPerKiB = 1;
  TARfc822Message m;
  kvtest::ExpectBoundedWork(
      "loading the header", file.size(), [&] { ASSERT_TRUE(m.LoadFromFile(path)); }, limits);
  EXPECT_GE(m.Header().Count(), int((file.size() - 8) / 6));
}

}  // namespace

namespace {

TEST_F(MessageFiles, LongTraceFieldsAndRepeatedEnvelopeFieldsLoadAndSaveInProportion) {
  // What a sender controls end to end: a Received field of a megabyte folded over many
  // lines, and as many X-Envelope-To fields as it likes, which saving the message deletes.
  std::string file = "Received: from a.example.test (";
  while (file.size() < (1u << 20)) file += "from h (\r\n x";
  file += "\r\n";
  for (int i = 0; i < 60000; ++i) file += "X-Envelope-To: a\r\n";
  for (int i = 0; i < 60000; ++i) file += "X-Other: b\r\n";
  file += "\r\nbody\r\n";
  const std::string path = Write("trace.eml", file);
  TARfc822Message m;
  kvtest::ExpectBoundedWork("loading and saving", file.size(), [&] {
    ASSERT_TRUE(m.LoadFromFile(path));
    ASSERT_TRUE(m.SaveToFile(path + ".out"));
  });
  EXPECT_EQ(m.RouteList().Count(), 1);
}

}  // namespace
