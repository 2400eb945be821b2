// The template handler: placeholders filled from fields and from the event, the limits of a
// placeholder, values that hold placeholders (and values that lead back to themselves),
// loading and saving.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/mail/ATemplateHandler.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

namespace {

std::string Convert(const std::string& tmpl, const std::vector<std::string>& fields) {
  TATemplateHandler h;
  for (const std::string& f : fields) h.Fields().push_back(f);
  h.SetTemplate(tmpl);
  h.Convert();
  return h.Text();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(TemplateHandler, Expansion) {
  struct Case {
    const char* name;
    std::string tmpl;
    std::vector<std::string> fields;
    std::string expected;
  };
  const std::string open51 = "<%%" + std::string(45, 'n') + "%%>";  // exactly 51 characters
  const std::string open52 = "<%%" + std::string(46, 'n') + "%%>";
  const std::vector<Case> cases = {
      {"field", "Off by <%%time_diff%%>.", {"time_diff=5 ms"}, "Off by 5 ms."},
      {"name in another case, with blanks",
       "Off by <%%  TIME_DIFF %%>.",
       {"time_diff=5 ms"},
       "Off by 5 ms."},
      {"no field: empty", "a<%%missing%%>b", {"other=1"}, "ab"},
      {"field line without '='", "a<%%name%%>b", {"name"}, "ab"},
      {"values and names trimmed", "[<%%x%%>]", {"  x  =  v w  "}, "[v w]"},
      {"value with '='", "<%%x%%>", {"x=a=b"}, "a=b"},
      {"first field wins", "<%%x%%>", {"x=1", "X=2"}, "1"},
      {"several and repeated", "<%%a%%>-<%%b%%>-<%%a%%>", {"a=1", "b=2"}, "1-2-1"},
      // Values go in as they are, never read as template text.
      {"value holding another placeholder", "<%%a%%>", {"a=(<%%b%%>)", "b=2"}, "(<%%b%%>)"},
      {"placeholder completed by a value", "<%<%%pct%%>x%%>", {"pct=%", "x=X"}, "<%%x%%>"},
      {"empty name", "a<%%%%>b", {"=E"}, "aEb"},
      {"placeholder of 51 characters", "a" + open51 + "b", {std::string(45, 'n') + "=N"}, "aNb"},
      // Not closed within 51 characters: the rest stays, later placeholders too.
      {"too long",
       "<%%a%%>" + open52 + "<%%a%%>",
       {"a=1", std::string(46, 'n') + "=N"},
       "1" + open52 + "<%%a%%>"},
      {"never closed", "<%%a%%> <%%b", {"a=1"}, "1 <%%b"},
      {"no placeholder", "plain text %% > <%", {}, "plain text %% > <%"},
      {"multibyte name", "<%%Zeit-Ä%%>", {"zeit-ä=x"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.tmpl, c.fields), c.expected);
  }
}

TEST(TemplateHandler, EventAnswersForEmptyFields) {
  TATemplateHandler h;
  h.AddField("known", "k");
  h.AddField("empty", "");
  std::vector<std::string> asked;
  h.OnGetValue = [&](TATemplateHandler* sender, const std::string& name, std::string& value) {
    EXPECT_EQ(sender, &h);
    asked.push_back(name);
    value = "<" + name + ">";
  };
  h.SetTemplate("<%%known%%> <%%empty%%> <%% unknown %%>");
  h.Convert();
  EXPECT_EQ(h.Text(), "k <empty> <unknown>");
  EXPECT_EQ(asked, (std::vector<std::string>{"empty", "unknown"}));
}

TEST(TemplateHandler, ValuesThatHoldPlaceholdersStayAsTheyAre) {
  // Directly, through another field, and doubling itself: each value goes in once.
  EXPECT_EQ(Convert("<%%a%%>", {"a=x<%%a%%>"}), "x<%%a%%>");
  EXPECT_EQ(Convert("<%%a%%>", {"a=<%%b%%>", "b=<%%a%%>"}), "<%%b%%>");
  EXPECT_EQ(Convert("<%%a%%>", {"a=<%%a%%><%%a%%>"}), "<%%a%%><%%a%%>");
  // A peer's text of 1 KB that names its own field, in a template that uses it twice: the
  // mail grows by the text twice and no more.
  std::string peer;
  while (peer.size() < 1024) peer += "<%%error_text%%><%%server_name%%>";
  const std::string text = Convert("Error: <%%error_text%%>\r\nAgain: <%%error_text%%>\r\n",
                                   {"error_text=" + peer, "server_name=" + peer});
  EXPECT_EQ(text, "Error: " + peer + "\r\nAgain: " + peer + "\r\n");
}

TEST(TemplateHandler, WhenTheTextIsConvertedAgain) {
  TATemplateHandler h;
  h.SetTemplate("<%%a%%>");
  EXPECT_EQ(h.Text(), "");  // made with the mark set: the first read converts
  h.AddField("a", "1");
  EXPECT_EQ(h.Text(), "1");  // AddField marks
  h.SetTemplate("<%%a%%>!");
  EXPECT_EQ(h.Text(), "1");  // assigning the template alone does not
  h.Convert();
  EXPECT_EQ(h.Text(), "1!");
  EXPECT_EQ(h.GetField(" A "), "1");
  EXPECT_EQ(h.GetField("b"), "");
}

TEST(TemplateHandler, LoadAndSave) {
  kvtest::Stage stage;
  const std::string in = stage.dir() + "/in.txt";
  // More than one piece of 4095 bytes; a zero byte is left out, and nothing else.
  std::string data = "Hello <%%who%%>\r\n" + std::string(5000, 'x');
  data[100] = '\0';
  std::ofstream(in, std::ios::binary) << data;

  TATemplateHandler h;
  h.AddField("who", "world");
  ASSERT_TRUE(h.LoadFromFile(in));
  EXPECT_EQ(h.Template(), data.substr(0, 100) + data.substr(101));
  EXPECT_EQ(h.Text().substr(0, 18), "Hello world\r\nxxxxx");

  const std::string out = stage.dir() + "/out.txt";
  std::ofstream(out) << "old content that is longer than the new one";
  h.SetTemplate("<%%who%%>");
  h.AddField("x", "y");
  ASSERT_TRUE(h.SaveToFile(out));
  EXPECT_EQ(ReadAll(out), "world");

  // A missing file leaves the template empty; a folder reads as no file.
  EXPECT_FALSE(h.LoadFromFile(stage.dir() + "/missing.txt"));
  EXPECT_EQ(h.Template(), "");
  h.SetTemplate("t");
  EXPECT_FALSE(h.LoadFromFile(stage.dir()));
  EXPECT_EQ(h.Template(), "");
  // A file that cannot be written says so.
  EXPECT_FALSE(h.SaveToFile(stage.dir() + "/no/such/folder/out.txt"));
}

TEST(TemplateHandler, ManyFieldsAndPlaceholdersCostTheirSum) {
  // 10,000 fields and as many placeholders, each naming a field near the end: every
  // placeholder used to walk the fields from the first.
  constexpr int kCount = 10000;
  TATemplateHandler h;
  std::string tmpl, expected;
  size_t bytes = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "Field" + std::to_string(i);
    h.Fields().push_back(name + "=value " + std::to_string(i));
    tmpl += "<%%" + std::to_string(kCount - 1 - i).insert(0, "field") + "%%>,";
    expected += "value " + std::to_string(kCount - 1 - i) + ",";
    bytes += h.Fields().back().size();
  }
  h.Fields().push_back("Field0=not the first");
  h.SetTemplate(tmpl);
  kvtest::ExpectBoundedWork("converting", bytes + tmpl.size(), [&] { h.Convert(); });
  EXPECT_EQ(h.Text(), expected);
}

TEST(TemplateHandler, FieldsTheEventAddsAreFound) {
  TATemplateHandler h;
  h.SetTemplate("<%%a%%> <%%b%%> <%%B%%>");
  h.OnGetValue = [](TATemplateHandler* sender, const std::string& name, std::string& value) {
    if (name == "a") sender->AddField("B", "from the event");
    value = "?";
  };
  h.Convert();
  EXPECT_EQ(h.Text(), "? from the event from the event");
}
