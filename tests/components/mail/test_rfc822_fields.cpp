// Mail addresses and recipient lists (the lists checked against python3's
// email.utils.getaddresses), header fields with their lookups and reordering, and the trace
// entries of "Received" fields.
#include <gtest/gtest.h>

#include "components/mail/ARfc822Address.h"
#include "components/mail/ARfc822Content.h"
#include "components/mail/ARfc822Header.h"
#include "components/mail/ARfc822OrigAddress.h"
#include "components/mail/ARfc822Recipients.h"
#include "components/mail/ARfc822Route.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/harness/fuzz.h"

namespace {

TEST(MailAddress, PartsAndTextForms) {
  TARfc822Address a;
  a.SetFullAddress("Jane Doe (work) <jane@example.test>");
  EXPECT_EQ(a.FullName(), "Jane Doe");
  EXPECT_EQ(a.Comment(), "work");
  EXPECT_EQ(a.Alias(), "jane");
  EXPECT_EQ(a.Domain(), "example.test");
  EXPECT_EQ(a.FullAddress(), "Jane Doe (work) <jane@example.test>");

  a.SetShortAddress("bob@example.test");  // keeps display name and comment
  EXPECT_EQ(a.FullName(), "Jane Doe");
  EXPECT_EQ(a.Comment(), "work");
  EXPECT_EQ(a.ShortAddress(), "bob@example.test");
  a.SetRoute("@relay.test");
  a.SetFullAddress("bob@example.test");  // replaces both, keeps the route
  EXPECT_EQ(a.FullName(), "");
  EXPECT_EQ(a.Comment(), "");
  EXPECT_EQ(a.Route(), "@relay.test");
  EXPECT_EQ(a.RouteAddress(), "@relay.test:bob@example.test");
  a.SetRouteAddress("bob@example.test");
  EXPECT_EQ(a.Route(), "");

  // Texts without an "@" after the first character, and empty brackets, change no part.
  for (const char* bad : {"@example.test", "no address", "<>", "Name <>"}) {
    a.SetFullAddress(bad);
    EXPECT_EQ(a.ShortAddress(), "bob@example.test") << bad;
  }

  TARfc822Address b;
  b.SetFullAddress("(a) (b) x@y.test");
  EXPECT_EQ(b.Comment(), "a b");
  EXPECT_EQ(b.FullAddress(), "(a b) x@y.test");
  b.SetFullAddress("x@y.test (a (b) c)");
  EXPECT_EQ(b.Comment(), "a (b");
  EXPECT_EQ(b.Domain(), "y.test  c)");
  b.SetFullAddress("<@hop1,@hop2:user@dest.test>");
  EXPECT_EQ(b.Route(), "@hop1,@hop2");
  EXPECT_EQ(b.RouteAddress(), "@hop1,@hop2:user@dest.test");
  b.SetFullAddress("\"odd:local\"@dest.test");
  EXPECT_EQ(b.Route(), "@hop1,@hop2");  // a quoted ":" is no route, and the route is kept
  EXPECT_EQ(b.ShortAddress(), "\"odd:local\"@dest.test");
  b.SetAlias("first last");
  EXPECT_EQ(b.ShortAddress(), "\"first last\"@dest.test");
  b.SetFullName("Doe, Jane");
  EXPECT_EQ(b.FullAddress(), "\"Doe, Jane\" <@hop1,@hop2:\"first last\"@dest.test>");
}

TEST(MailAddress, EncodedFormIsCached) {
  TARfc822OrigAddress o;
  o.SetFullAddress("M\xfcller <m@example.test>");
  const std::string first = o.EncodedAddress();
  EXPECT_EQ(first, "=?ISO-8859-1?Q?M=FCller?= <m@example.test>");
  o.SetFullName("Other");
  EXPECT_EQ(o.EncodedAddress(), first);
  o.SetEncodedAddress("");
  EXPECT_EQ(o.EncodedAddress(), "Other <m@example.test>");
  o.SetEncodedAddress("=?ISO-8859-1?Q?J=F6rg?= <j@example.test>");
  EXPECT_EQ(o.FullName(), "J\xc3\xb6rg");  // read into UTF-8
  EXPECT_EQ(o.EncodedAddress(), "=?ISO-8859-1?Q?J=F6rg?= <j@example.test>");
}

// One unfolding for every field value, as the encoded-word reader and the recipient list both
// read them: a fold (CR LF and a blank or tab) loses its line break and keeps its blank; a
// line break without a blank after it is no fold.
TEST(MailText, UnfoldKeepsTheBlankOfEachFold) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Doe,\r\n Jane", "Doe, Jane"},
      {"a\r\n\tb", "a\tb"},
      {"a\r\n \r\n b", "a  b"},
      {"a\r\nb", "a\r\nb"},
      {"a\n b", "a\n b"},
      {"a\r\n", "a\r\n"},
      {"\r\n x", " x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnfoldValue(c.in), c.out) << c.in;
  EXPECT_EQ(DecodeWords("=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?= c\r\n d"), "ab c d");

  std::string many;
  while (many.size() < (1 << 20)) many += "word\r\n ";
  kvtest::ExpectBoundedWork("folds", many.size(), [&] { EXPECT_FALSE(UnfoldValue(many).empty()); });
}

TEST(MailAddress, RecipientListAndDisplayNames) {
  TARfc822Recipients list;
  list.AddAddressList(
      "a@example.test, \"Doe,\r\n Jane\" <jane@example.test>,\r\n\tbob@example.test;", atCc);
  ASSERT_EQ(list.Count(), 3);
  // A fold keeps the blank it was made at: the name reads back as it was written.
  EXPECT_EQ(list.Items(1)->FullName(), "Doe, Jane");
  EXPECT_EQ(list.Items(1)->ShortAddress(), "jane@example.test");
  EXPECT_EQ(list.Items(2)->GetDisplayName(), "bob@example.test");
  EXPECT_EQ(list.Items(0)->Type(), atCc);
  EXPECT_EQ(list.Items(3), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  list.Add();
  EXPECT_EQ(list.Items(3)->GetDisplayName(), "TARfc822RecipAddress");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// A list is split as the header holds it, before its words are decoded: a display name or
// comment that is quoted, encoded or both stays one recipient whatever it decodes to.
TEST(MailAddress, ListsAreSplitBeforeTheirWordsAreDecoded) {
  const std::string hans = "M\xC3\xBCller, Hans";
  struct Case {
    const char* what;
    std::string field;
    std::vector<std::string> boxes;  // display name | comment | address
  } cases[] = {
      {"quoted",
       "\"Doe, Jane\" <jane@example.test>, bob@example.test",
       {"Doe, Jane||jane@example.test", "||bob@example.test"}},
      {"quoted with a quoted pair",
       "\"Doe \\\", Jane\" <jane@example.test>, bob@example.test",
       {"Doe \", Jane||jane@example.test", "||bob@example.test"}},
      {"quoted, with brackets and quoted pairs that are the name's own",
       "\"Doe, John (Lab) \\\"X\\\"\" <a@example.test>, bob@example.test",
       {"Doe, John (Lab) \"X\"||a@example.test", "||bob@example.test"}},
      {"quoted, with a quoted backslash", "\"a\\\\b\" <a@example.test>", {"a\\b||a@example.test"}},
      {"quoted, with an address and a comment inside, then a real comment",
       "\"x <y@example.test> (w)\" (at work) <a@example.test>",
       {"x <y@example.test> (w)|at work|a@example.test"}},
      {"encoded, comma as =2C",
       "=?UTF-8?Q?M=C3=BCller=2C_Hans?= <hans@example.test>, bob@example.test",
       {hans + "||hans@example.test", "||bob@example.test"}},
      {"encoded, comma as it is",
       "=?utf-8?q?M=C3=BCller,_Hans?= <hans@example.test>, bob@example.test",
       {hans + "||hans@example.test", "||bob@example.test"}},
      {"encoded in base64",
       "=?UTF-8?B?TcO8bGxlciwgSGFucw==?= <hans@example.test>,bob@example.test",
       {hans + "||hans@example.test", "||bob@example.test"}},
      {"encoded in two folded words",
       "=?UTF-8?Q?M=C3=BCller=2C?=\r\n =?UTF-8?Q?_Hans?= <hans@example.test>, bob@example.test",
       {hans + "||hans@example.test", "||bob@example.test"}},
      {"both: an encoded word quoted",
       "\"=?UTF-8?Q?M=C3=BCller,_Hans?=\" <hans@example.test>, bob@example.test",
       {hans + "||hans@example.test", "||bob@example.test"}},
      {"encoded comment",
       "hans@example.test (=?UTF-8?Q?M=C3=BCller=2C_Hans?=), bob@example.test",
       {"|" + hans + "|hans@example.test", "||bob@example.test"}},
      {"plain comment",
       "hans@example.test (Hans, at work), bob@example.test",
       {"|Hans, at work|hans@example.test", "||bob@example.test"}},
      {"name that decodes to brackets",
       "=?UTF-8?Q?a_=3Cb=3E=2C_c?= <x@example.test>",
       {"a <b>, c||x@example.test"}},
      {"route with commas",
       "<@hop1,@hop2:user@dest.test>, bob@example.test",
       {"||user@dest.test", "||bob@example.test"}},
      {"a word that never closes",
       "=?UTF-8?Q?open <a@example.test>, bob@example.test",
       {"=?UTF-8?Q?open||a@example.test", "||bob@example.test"}},
  };
  for (const Case& c : cases) {
    TARfc822Recipients list;
    list.AddAddressList(c.field, atTo);
    std::vector<std::string> boxes;
    for (int i = 0; i < list.Count(); ++i) {
      const TARfc822RecipAddress* r = list.Items(i);
      boxes.push_back(r->FullName() + "|" + r->Comment() + "|" + r->ShortAddress());
    }
    EXPECT_EQ(boxes, c.boxes) << c.what;
  }

  // The originator is read by the same rule.
  TARfc822OrigAddress from;
  from.SetEncodedAddress("=?UTF-8?Q?a_=3Cb=3E=2C_c?= (=?UTF-8?Q?=28x=29?=) <x@example.test>");
  EXPECT_EQ(from.FullName(), "a <b>, c");
  EXPECT_EQ(from.Comment(), "(x)");
  EXPECT_EQ(from.ShortAddress(), "x@example.test");
}

// A list of many names in words, quotes and comments is split in one walk.
TEST(MailAddress, LongAndHostileListsAreSplitInLinearTime) {
  const struct {
    const char* what;
    std::string unit;
  } shapes[] = {
      {"encoded names", "=?UTF-8?Q?M=C3=BCller=2C_Hans?= <h@example.test>, "},
      {"words that never close", "=?UTF-8?Q?x, "},
      {"open comments", "(a (b, "},
      {"a quote that never closes", "\\\" (a) <"},
      {"quoted names with brackets", "\"a (b) <c>\" <h@example.test>, "},
  };
  for (const auto& shape : shapes) {
    std::string field;
    while (field.size() < (1 << 20)) field += shape.unit;
    kvtest::ExpectBoundedWork(shape.what, field.size(), [&] {
      TARfc822Recipients list;
      list.AddAddressList(field, atTo);
    });
  }
}

// Ordinary address lists split as python's email.utils.getaddresses splits them.
TEST(MailAddress, ListsMatchPythonEmail) {
  const std::string python = mailfix::Python();
  ASSERT_FALSE(python.empty());
  const std::vector<std::string> fields = {
      "a@example.test",
      "Jane Doe <jane@example.test>, bob@example.test",
      "\"Doe, Jane\" <jane@example.test>, \"Smith, Bob\" <bob@example.test>",
      "x@a.test,y@b.test , Zed <z@c.test>",
  };
  for (const std::string& field : fields) {
    std::string out;
    ASSERT_TRUE(mailfix::Run({python, "-c",
                              "import sys, email.utils\n"
                              "for n, a in email.utils.getaddresses([sys.argv[1]]):\n"
                              "    print(n + '|' + a)\n",
                              field},
                             &out));
    std::string ours;
    TARfc822Recipients list;
    list.AddAddressList(field, atTo);
    for (int i = 0; i < list.Count(); ++i)
      ours += list.Items(i)->FullName() + "|" + list.Items(i)->ShortAddress() + "\n";
    EXPECT_EQ(ours, out) << field;
  }
}

TEST(HeaderFields, LookupsAndWrites) {
  TARfc822Header h;
  h.InsertField(0, "Subject:", "Hello");
  h.AddField("To", "a@x.test");
  h.AddField("To", "b@x.test");
  h.AddField("X-Empty", "   ");
  h.AddField(" : ", "value");
  ASSERT_EQ(h.Count(), 3);
  EXPECT_EQ(h.Strings(0), "Subject: Hello");
  EXPECT_EQ(h.ValuesByName("subject"), "Hello");
  h.SetValuesByName("TO", "");
  ASSERT_EQ(h.Count(), 2);
  EXPECT_EQ(h.ValuesByName("To"), "b@x.test");
  h.SetValuesByName("cc", " c@x.test ");
  EXPECT_EQ(h.Strings(2), "cc: c@x.test");
  h.AddField("To", "d@x.test");
  h.DeleteField("to");
  EXPECT_EQ(h.IndexOfField("To"), -1);

  h.Add("X-Tight:value");
  const int tight = h.Count() - 1;
  EXPECT_EQ(h.ValuesByName("X-Tight"), "value");
  EXPECT_EQ(h.FieldValues(tight), "alue");
  EXPECT_EQ(h.FieldNames(tight), "X-Tight");
  h.SetFieldNames(tight, "X-Renamed");
  EXPECT_EQ(h.Strings(tight), "X-Renamed: alue");
  h.SetFieldValues(tight, "new value");
  EXPECT_EQ(h.Strings(tight), "X-Renamed: new value");
  h.Add("no colon here");
  EXPECT_EQ(h.FieldValues(h.Count() - 1), "");
  EXPECT_EQ(h.FieldNames(99), "");
  h.SetFieldValues(99, "x");
  h.SetFieldNames(-1, "x");
}

std::vector<std::string> Names(const TARfc822Header& h) {
  std::vector<std::string> names;
  for (int i = 0; i < h.Count(); ++i) names.push_back(h.FieldNames(i));
  return names;
}

TEST(HeaderFields, ReorderFields) {
  struct {
    std::vector<std::string> in, out;
  } table[] = {
      {{"Subject", "Received", "To", "Received", "Cc"},
       {"Received", "Received", "Subject", "To", "Cc"}},
      {{"Received", "To", "Subject", "Cc"}, {"Received", "Cc", "To", "Subject"}},
      {{"To", "Subject", "Cc", "Bcc"}, {"To", "Subject", "Cc", "Bcc"}},
      {{"Content-Type", "Mime-Version", "Subject", "Content-Transfer-Encoding", "From"},
       {"Subject", "From", "Mime-Version", "Content-Type", "Content-Transfer-Encoding"}},
  };
  for (const auto& t : table) {
    TARfc822Header h;
    for (const std::string& n : t.in) h.AddField(n, "v");
    h.ReorderFields();
    EXPECT_EQ(Names(h), t.out);
  }
  TARfc822Header big;  // a long header is reordered in reasonable time
  for (int i = 0; i < 3000; ++i) big.AddField(i % 2 ? "Received" : "X-Other", "v");
  big.ReorderFields();
  EXPECT_EQ(big.FieldNames(0), "Received");
  EXPECT_EQ(big.FieldNames(1499), "Received");
}

TEST(HeaderFields, AFieldRepeatedBeforeManyOthersIsDeletedInOnePass) {
  // A message carries its envelope's recipients as often as its sender writes them, and
  // saving it deletes them all. Each deletion moved every line after it: 4 MB of them ahead
  // of as many other fields took minutes.
  TARfc822Header h;
  const int n = 120000;
  for (int i = 0; i < n; ++i) h.AddField("X-Envelope-To", "a");
  for (int i = 0; i < n; ++i) h.AddField("X-Other", std::to_string(i));
  size_t bytes = 0;
  for (const std::string& line : h.Lines()) bytes += line.size() + 2;
  kvtest::ExpectBoundedWork("envelope fields", bytes, [&] { h.DeleteField("x-envelope-to"); });
  ASSERT_EQ(h.Count(), n);
  EXPECT_EQ(h.FieldNames(0), "X-Other");
  EXPECT_EQ(h.FieldValues(0), "0");
  EXPECT_EQ(h.FieldValues(n - 1), std::to_string(n - 1));
}

TEST(ReceivedRoutes, ParseClauses) {
  TARfc822Route r;
  EXPECT_EQ(r.Index(), -1);
  r.ParseReceived(
      "from mail.example.test (relay.example.test [192.0.2.7])\r\n by mx.example.net "
      "(Postfix) with ESMTPS id 4AbC12\r\n for <user@example.net>; Tue, 05 Dec 2006 14:03:09 "
      "+0100");
  EXPECT_EQ(r.FromHost(), "mail.example.test");
  EXPECT_EQ(r.FromIp(), "192.0.2.7");
  EXPECT_EQ(r.ByHost(), "mx.example.net");
  EXPECT_EQ(r.ByProduct(), "ESMTPS id 4AbC12");
  EXPECT_EQ(r.ToAddress(), "user@example.net");
  EXPECT_EQ(r.GetDisplayName(), "mx.example.net");
  EXPECT_EQ(r.Date().Year(), 2006);
  EXPECT_EQ(r.Date().Day(), 5);
  EXPECT_EQ(r.Date().TimeZone(), 60);

  r.ParseReceived("from [198.51.100.3] (helo.example.test) by forward.example.test");
  EXPECT_EQ(r.FromHost(), "helo.example.test");
  EXPECT_EQ(r.FromIp(), "198.51.100.3");
  EXPECT_EQ(r.ByHost(), "forward.example.test");  // "for" inside the host starts nothing
  EXPECT_EQ(r.ToAddress(), "");
  const int year = TARfc822DateTime().Year();
  EXPECT_EQ(r.Date().Year(), year);  // no date clause: the time of parsing

  r.ParseReceived(mailfix::RandomBytes(3000, 1));  // any text ends
  r.ParseReceived("   ");
  EXPECT_EQ(r.ByHost(), "");
}

TEST(ReceivedRoutes, LongAndHostileFieldsAreParsedInLinearTime) {
  // A message's trace fields are as long as its sender makes them. Each shape is a megabyte:
  // text no clause starts (it was dropped a byte at a time, the rest copied each time),
  // "from" clauses whose "(" never closes, "with" clauses without "for " and "for" clauses
  // without ";" (each looked for its end through the whole rest of the field), and a date
  // as long.
  const auto repeated = [](const std::string& piece) {
    std::string text;
    while (text.size() < (1u << 20)) text += piece;
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    const char *fromHost, *byProduct, *toAddress;
  } shapes[] = {
      {"no clause", repeated("x"), "", "", ""},
      {"unclosed parentheses", "from a (" + repeated("from h ( "), "h", "", ""},
      {"products without for", repeated("with p\r\n"), "", "p", ""},
      {"addresses without semicolon", repeated("for <u@t> "), "", "", "u@t"},
      {"a long date", "from h; " + repeated("Jan 1 "), "h", "", ""},
  };
  for (const auto& shape : shapes) {
    TARfc822Route r;
    kvtest::ExpectBoundedWork(shape.what, shape.text.size(), [&] { r.ParseReceived(shape.text); });
    EXPECT_EQ(r.FromHost(), shape.fromHost) << shape.what;
    EXPECT_EQ(r.ByProduct(), shape.byProduct) << shape.what;
    EXPECT_EQ(r.ToAddress(), shape.toAddress) << shape.what;
  }
}

TEST(ReceivedRoutes, WrittenText) {
  TARfc822Route r;
  r.SetFromIp("192.0.2.1");
  r.SetByHost("mx.example.test");
  r.Date().SetRfc822Date("Tue, 05 Dec 2006 14:03:09 +0100");
  EXPECT_EQ(r.ReceivedText(false),
            "from 192.0.2.1 by mx.example.test; Tue, 05 Dec 2006 14:03:09 +0100");
  r.SetFromHost("client.test");
  r.SetByProduct("SMTP");
  r.SetToAddress("u@example.test");
  EXPECT_EQ(r.ReceivedText(true),
            "from client.test (192.0.2.1)\r\n          by mx.example.test with SMTP\r\n"
            "          for <u@example.test>; Tue, 05 Dec 2006 14:03:09 +0100");
  // What is written reads back the same.
  TARfc822Route back;
  back.ParseReceived(r.ReceivedText(true));
  EXPECT_EQ(back.FromHost(), "client.test");
  EXPECT_EQ(back.FromIp(), "192.0.2.1");
  EXPECT_EQ(back.ByHost(), "mx.example.test");
  EXPECT_EQ(back.ByProduct(), "SMTP");
  EXPECT_EQ(back.ToAddress(), "u@example.test");
}

}  // namespace
