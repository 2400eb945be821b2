#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "tests/harness/colliding_names.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

using namespace platform;
using Strings = std::vector<std::string>;

namespace {

class Ini : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  std::string path = stage.dir() + "/test.ini";

  void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents() {
    std::string data;
    EXPECT_TRUE(readFile(path, data));
    return data;
  }
};

}  // namespace

TEST_F(Ini, SectionsAndKeysIgnoreCaseAndKeepTheirSpelling) {
  put("[SNTP]\nPool.NTP.org=NTP Pool Project, worldwide;;\n[TimeTCP]\ntime.nist.gov=NIST;US;\n");
  IniFile ini(path);
  EXPECT_EQ(ini.readString("sntp", "pool.ntp.org"), "NTP Pool Project, worldwide;;");
  EXPECT_EQ(ini.readString("TIMETCP", "TIME.NIST.GOV"), "NIST;US;");
  EXPECT_TRUE(ini.valueExists("Sntp", "POOL.ntp.ORG"));
  EXPECT_EQ(ini.sections(), (Strings{"SNTP", "TimeTCP"}));
  EXPECT_EQ(ini.keys("sntp"), (Strings{"Pool.NTP.org"}));

  ini.writeString("sntp", "POOL.NTP.ORG", "changed");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(contents(), "[SNTP]\nPool.NTP.org=changed\n[TimeTCP]\ntime.nist.gov=NIST;US;\n");
}

TEST_F(Ini, TheFirstSectionAndKeyOfANameWin) {
  put("[A]\nk=first\nK=second\nother=1\n[B]\nx=1\n[a]\nk=third\nonly=here\n");
  IniFile ini(path);
  EXPECT_EQ(ini.readString("A", "k"), "first");
  EXPECT_EQ(ini.keys("A"), (Strings{"k", "other"}));
  EXPECT_FALSE(ini.valueExists("A", "only"));
  EXPECT_EQ(ini.sections(), (Strings{"A", "B"}));
  EXPECT_EQ(ini.sectionValues("a"), (Strings{"k=first", "other=1"}));

  ini.writeString("a", "K", "new");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(contents(), "[A]\nk=new\nK=second\nother=1\n[B]\nx=1\n[a]\nk=third\nonly=here\n");
}

TEST_F(Ini, OrderOfSectionsAndKeysIsTheFileOrder) {
  put("[Zulu]\nzebra=1\napple=2\nmango=3\n[Alpha]\n[Mike]\nb=\n");
  IniFile ini(path);
  EXPECT_EQ(ini.sections(), (Strings{"Zulu", "Alpha", "Mike"}));
  EXPECT_EQ(ini.keys("Zulu"), (Strings{"zebra", "apple", "mango"}));
  ini.writeString("Zulu", "banana", "4");
  ini.writeString("New", "z", "1");
  ini.writeString("New", "a", "2");
  EXPECT_EQ(ini.keys("Zulu"), (Strings{"zebra", "apple", "mango", "banana"}));
  EXPECT_EQ(ini.sections(), (Strings{"Zulu", "Alpha", "Mike", "New"}));
  EXPECT_EQ(ini.keys("New"), (Strings{"z", "a"}));
}

TEST_F(Ini, CommentsAreNeitherKeysNorLostOnSave) {
  const std::string text =
      "; host file\n"
      "[SNTP]\n"
      "; the pool first\n"
      "  ;indented comment\n"
      "pool.ntp.org=Pool;;\n"
      "\n"
      "; protocol 1\n"
      "[TimeTCP]\n"
      "a=1\n";
  put(text);
  IniFile ini(path);
  EXPECT_EQ(ini.keys("SNTP"), (Strings{"pool.ntp.org"}));
  EXPECT_FALSE(ini.valueExists("SNTP", "; the pool first"));
  // A ";" inside a value is part of it: the host file's fields depend on it.
  EXPECT_EQ(ini.readString("SNTP", "pool.ntp.org"), "Pool;;");

  // A new key goes after the section's last key, before the comment that leads into the
  // next section; everything else stays byte for byte.
  ini.writeString("SNTP", "time.nist.gov", "NIST;US;");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(contents(),
            "; host file\n[SNTP]\n; the pool first\n  ;indented comment\npool.ntp.org=Pool;;\n"
            "time.nist.gov=NIST;US;\n\n; protocol 1\n[TimeTCP]\na=1\n");
}

TEST_F(Ini, ValuesAreTakenVerbatimExceptSurroundingBlanksAndQuotes) {
  put("[Values]\n"
      "comma=NIST, Gaithersburg, Maryland;United States;MD\n"
      "  spaced   =   text with  inner  blanks   \n"
      "tabbed\t=\tx\t\n"
      "double=\"quoted text\"\n"
      "single='quoted'\n"
      "units=\"Milli seconds\";Seconds;Minutes\n"
      "inner=a \"b\" c\n"
      "lone=\"\n"
      "emptyquotes=\"\"\n"
      "mixed=\"a'\n"
      "equals=a=b=c\n"
      "empty=\n"
      "bare\n");
  IniFile ini(path);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"comma", "NIST, Gaithersburg, Maryland;United States;MD"},
      {"spaced", "text with  inner  blanks"},
      {"tabbed", "x"},
      {"double", "quoted text"},
      {"single", "quoted"},
      {"units", "\"Milli seconds\";Seconds;Minutes"},
      {"inner", "a \"b\" c"},
      {"lone", "\""},
      {"emptyquotes", ""},
      {"mixed", "\"a'"},
      {"equals", "a=b=c"},
      {"empty", ""},
      {"bare", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.readString("Values", c.key, "default"), c.value) << c.key;
  EXPECT_EQ(ini.readString("Values", "missing", "default"), "default");
  EXPECT_EQ(ini.readString("Missing", "comma", "default"), "default");

  ini.writeString("Values", "comma", "one, two, three");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(IniFile(path).readString("values", "COMMA"), "one, two, three");
}

TEST_F(Ini, NumbersAndFlags) {
  put("[N]\ndec=42\nneg=-7\nhex=0x1F\ndollar=$ff\nall=$FFFFFFFF\nmin=-2147483648\n"
      "over=2147483648\njunk=12abc\nempty=\nzero=0\n");
  IniFile ini(path);
  struct Case {
    const char* key;
    int value;
  } cases[] = {{"dec", 42},   {"neg", -7},      {"hex", 31},  {"dollar", 255},
               {"all", -1},   {"min", INT_MIN}, {"over", 99}, {"junk", 99},
               {"empty", 99}, {"missing", 99},  {"zero", 0}};
  for (const auto& c : cases) EXPECT_EQ(ini.readInteger("N", c.key, 99), c.value) << c.key;
  EXPECT_TRUE(ini.readBool("N", "dec"));
  EXPECT_FALSE(ini.readBool("N", "zero", true));
  EXPECT_TRUE(ini.readBool("N", "junk", true));
  ini.writeBool("N", "flag", true);
  ini.writeInteger("N", "count", -12);
  EXPECT_EQ(ini.readString("N", "flag"), "1");
  EXPECT_EQ(ini.readInteger("N", "count"), -12);
}

TEST_F(Ini, EraseSectionAndDeleteKey) {
  put("[SNTP]\na=1\n\n[NIST]\nb=2\nc=3\n[sntp]\nd=4\n[Keep]\ne=5\n");
  IniFile ini(path);
  ini.eraseSection("sntp");
  ini.deleteKey("NIST", "B");
  ini.deleteKey("NIST", "nothing");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(contents(), "[NIST]\nc=3\n[Keep]\ne=5\n");
  EXPECT_FALSE(IniFile(path).sectionExists("SNTP"));
}

TEST_F(Ini, ASectionExistsWhenItHoldsAKey) {
  put("[Empty]\n; nothing\n[Full]\nk=v\n");
  IniFile ini(path);
  EXPECT_FALSE(ini.sectionExists("Empty"));
  EXPECT_TRUE(ini.sectionExists("FULL"));
  EXPECT_FALSE(ini.sectionExists("None"));
}

TEST_F(Ini, AValueCannotAddLinesToTheFile) {
  IniFile ini(path);
  ini.writeString("A", "k", "x\n[B]\r\ny=1");
  ASSERT_TRUE(ini.save());
  IniFile back(path);
  EXPECT_EQ(back.sections(), (Strings{"A"}));
  EXPECT_EQ(back.readString("A", "k"), "x [B]  y=1");
}

TEST_F(Ini, LineEndsByteOrderMarkAndModeAreKept) {
  put("\xEF\xBB\xBF[Form]\r\nCaption=Old\r\n");
  chmod(path.c_str(), 0600);
  IniFile ini(path);
  EXPECT_EQ(ini.sections(), (Strings{"Form"}));
  EXPECT_EQ(ini.readString("Form", "Caption"), "Old");
  ini.writeString("Form", "Caption", "New");
  ini.writeString("Other", "Hint", "h");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(contents(), "\xEF\xBB\xBF[Form]\r\nCaption=New\r\n\r\n[Other]\r\nHint=h\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Ini, BytesOfALegacyFileArePassedThrough) {
  put("[Form]\nCaption=Gr\xF6\xDF"
      "e\n");
  IniFile ini(path);
  EXPECT_EQ(ini.readString("Form", "Caption"),
            "Gr\xF6\xDF"
            "e");
  EXPECT_EQ(toUtf8FromLegacy(ini.readString("Form", "Caption")),
            "Gr\xC3\xB6\xC3\x9F"
            "e");
}

TEST_F(Ini, SaveWithoutChangesWritesNothingAndAMissingFolderFails) {
  IniFile none(path);
  EXPECT_TRUE(none.sections().empty());
  EXPECT_TRUE(none.save());
  EXPECT_FALSE(fileExists(path));

  IniFile lost(stage.dir() + "/no/such/folder/x.ini");
  lost.writeString("A", "b", "c");
  EXPECT_FALSE(lost.save());
  EXPECT_TRUE(lost.modified());
}

TEST_F(Ini, AnInterruptedSaveLeavesTheOldFile) {
  const std::string old = "[SNTP]\npool.ntp.org=Pool;;\n";
  put(old);
  auto saveInChild = [&](bool dieOnLimit) {
    pid_t pid = fork();
    if (pid == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (!dieOnLimit) signal(SIGXFSZ, SIG_IGN);
      IniFile ini(path);
      for (int i = 0; i < 100; ++i)
        ini.writeString("SNTP", "host" + std::to_string(i) + ".example",
                        std::string(100, 'd') + ";Nowhere;");
      rlimit lim{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &lim);
      _exit(ini.save() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };

  // Killed in the middle of writing the new file.
  int status = saveInChild(true);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(contents(), old);
  EXPECT_EQ(IniFile(path).keys("SNTP"), (Strings{"pool.ntp.org"}));

  // The write fails and save says so.
  status = saveInChild(false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(), old);
}

TEST(IniHostFile, TheShippedHostFileReadsWhole) {
  IniFile ini(kvtest::sourceDir() + "/data/config/hosts.dat");
  EXPECT_EQ(ini.sections(),
            (Strings{"SNTP", "TimeTCP", "TimeUDP", "DaytimeTCP", "DaytimeUDP", "NIST"}));
  EXPECT_EQ(ini.readString("sntp", "time-a-g.nist.gov"),
            "NIST, Gaithersburg, Maryland;United States;MD");
  for (const auto& section : ini.sections()) {
    EXPECT_FALSE(ini.keys(section).empty()) << section;
    for (const auto& line : ini.sectionValues(section))
      EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 2) << line;
  }
}

TEST_F(Ini, AHostFileOfManyEntriesIsReadAndWrittenInOnePass) {
  // 120,000 entries over the six sections (7 MB), the way the server list reads and saves
  // them. Every lookup used to scan the file from the top: hours for this size.
  static const char* const kSections[] = {"SNTP",       "TimeTCP",    "TimeUDP",
                                          "DaytimeTCP", "DaytimeUDP", "NIST"};
  constexpr int kPerSection = 20000;
  auto host = [](int i) { return "time" + std::to_string(i) + ".example.org"; };
  std::string text;
  for (const char* section : kSections) {
    text += std::string("[") + section + "]\n";
    for (int i = 0; i < kPerSection; ++i)
      text += host(i) + "=Server number " + std::to_string(i) + ", somewhere;Country;ST\n";
    text += "TIME0.Example.ORG=a repeated key is never seen\n\n";
  }
  put(text);

  IniFile ini(path);
  std::vector<std::pair<std::string, std::string>> rows;  // section, key=value
  for (const char* section : kSections) {
    const Strings keys = ini.keys(section);
    ASSERT_EQ(keys.size(), size_t(kPerSection)) << section;
    for (const auto& key : keys)
      rows.emplace_back(section, key + "=" + ini.readString(section, key));
  }
  EXPECT_EQ(rows[7].second, host(7) + "=Server number 7, somewhere;Country;ST");
  EXPECT_EQ(ini.readString("nist", "time0.EXAMPLE.org"), "Server number 0, somewhere;Country;ST");

  // Saved back section by section in an order of the rows that mixes the sections.
  for (const char* section : kSections) ini.eraseSection(section);
  for (int i = 0; i < kPerSection; ++i)
    for (int s = 0; s < 6; ++s) {
      const auto& [section, line] = rows[size_t(s * kPerSection + i)];
      const size_t eq = line.find('=');
      ini.writeString(section, line.substr(0, eq), line.substr(eq + 1));
    }
  ini.writeString("SNTP", "TIME1.example.org", "rewritten;;");  // the row written later wins
  ASSERT_TRUE(ini.save());

  IniFile back(path);
  EXPECT_EQ(back.sections(), (Strings(std::begin(kSections), std::end(kSections))));
  for (const char* section : kSections) EXPECT_EQ(back.keys(section).size(), size_t(kPerSection));
  EXPECT_EQ(back.readString("SNTP", host(1)), "rewritten;;");
  EXPECT_EQ(back.readString("DaytimeUDP", host(kPerSection - 1)),
            "Server number 19999, somewhere;Country;ST");
  std::string expected;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r % kPerSection == 0) expected += (r ? "\n[" : "[") + rows[r].first + "]\n";
    expected += r == 1 ? host(1) + "=rewritten;;" : rows[r].second;
    expected += '\n';
  }
  EXPECT_EQ(contents(), expected);
}

TEST_F(Ini, DeletesAndErasesKeepTheirPlaceInTheFile) {
  struct Case {
    const char* what;
    const char* file;
    void (*change)(IniFile&);
    const char* saved;
  } cases[] = {
      {"every line of a repeated key goes", "[S]\na=1\nb=2\nA=3\n; note\nc=4\n",
       [](IniFile& i) { i.deleteKey("s", "a"); }, "[S]\nb=2\n; note\nc=4\n"},
      {"every line goes after the first was written again", "[S]\na=1\nb=2\nA=3\n",
       [](IniFile& i) {
         i.writeString("S", "a", "9");
         i.deleteKey("S", "a");
       },
       "[S]\nb=2\n"},
      {"a new key follows the last one left, before the comments after it",
       "[S]\na=1\n; about b\nb=2\n\n[T]\nx=1\n",
       [](IniFile& i) {
         i.deleteKey("S", "b");
         i.writeString("S", "c", "3");
       },
       "[S]\na=1\nc=3\n; about b\n\n[T]\nx=1\n"},
      {"a deleted key written again goes to the end", "[S]\na=1\nb=2\n",
       [](IniFile& i) {
         i.deleteKey("S", "a");
         i.writeString("S", "a", "9");
       },
       "[S]\nb=2\na=9\n"},
      {"every section of a name goes, and comes back at the end",
       "[S]\na=1\n\n[T]\nx=1\n[s]\nb=2\n[U]\ny=1\n",
       [](IniFile& i) {
         i.eraseSection("S");
         i.writeString("S", "c", "3");
       },
       "[T]\nx=1\n[U]\ny=1\n\n[S]\nc=3\n"},
      {"erasing the last sections, then a new one", "; top\n[S]\na=1\n[T]\nb=1\n",
       [](IniFile& i) {
         i.eraseSection("T");
         i.eraseSection("S");
         i.writeString("N", "k", "v");
       },
       "; top\n\n[N]\nk=v\n"},
      {"a section of no name erased, then written twice", "[]\na=1\n[T]\nx=1\n",
       [](IniFile& i) {
         i.eraseSection("");
         i.writeString("", "b", "1");
         i.writeString("", "c", "2");
       },
       "[T]\nx=1\n\n[]\nb=1\nc=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.file);
    IniFile ini(path);
    c.change(ini);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(contents(), c.saved);
  }
}

TEST_F(Ini, DeletingEveryKeyAndErasingEverySectionCostOnePass) {
  // 100,000 keys in one section, a comment between each two and each name twice; and the
  // same lines as 100,000 sections of one key. Each delete and each erase copied and
  // indexed the whole file again: minutes at this size.
  constexpr int kCount = 100000;
  std::string oneSection = "[Big]\n", manySections;
  for (int i = 0; i < kCount; ++i) {
    const std::string key = "key" + std::to_string(i);
    oneSection += key + "=value\n; comment\n" + key + "=repeated\n";
    manySections += "[s" + std::to_string(i % (kCount / 2)) + "]\n" + key + "=value\n";
  }
  put(oneSection);
  {
    IniFile ini(path);
    kvtest::ExpectBoundedWork("deleting every key", oneSection.size(), [&] {
      for (int i = 0; i < kCount; ++i) ini.deleteKey("big", "KEY" + std::to_string(i));
      ini.writeString("Big", "new", "1");
      ASSERT_TRUE(ini.save());
    });
  }
  std::string expected = "[Big]\nnew=1\n";
  for (int i = 0; i < kCount; ++i) expected += "; comment\n";
  EXPECT_EQ(contents(), expected);

  put(manySections);
  {
    IniFile ini(path);
    kvtest::ExpectBoundedWork("erasing every section", manySections.size(), [&] {
      // Erased and written again one by one, as a language save does per control.
      for (int i = 0; i < kCount / 2; ++i) {
        ini.eraseSection('S' + std::to_string(i));
        ini.writeString('s' + std::to_string(i), "k", "v");
      }
      ASSERT_TRUE(ini.save());
    });
  }
  const std::string saved = contents();
  EXPECT_EQ(saved.substr(0, 19), "[s0]\nk=v\n\n[s1]\nk=v\n");
  EXPECT_EQ(IniFile(path).sections().size(), size_t(kCount / 2));
}

TEST_F(Ini, NamesBuiltToCollideCostInProportion) {
  // 20,000 sections, and as many keys in one section, named to collide under the former
  // hash whatever its seed (bytes "a", 0xE1, "e"; a key's hash begins with the 4 bytes of
  // its section, so its names carry 4 more): read, looked up, written, deleted and saved at
  // the cost of ordinary names. Each step used to pass every name before it.
  constexpr size_t kCount = 20000;
  const std::vector<std::string> names = kvtest::CollidingNames(kCount);
  std::string text;
  for (const std::string& name : names) text += "[" + name + "]\nk=v\n";
  text += "[Keys]\n";
  for (const std::string& name : names) text += "aaaa" + name + "=v\n";
  put(text);
  // Far above what linear work on this file takes, far below what it took before.
  kvtest::FuzzLimits limits;
  limits.msPerKiB = 1;
  size_t found = 0;
  kvtest::ExpectBoundedWork(
      "colliding names", text.size(),
      [&] {
        IniFile ini(path);
        for (size_t i = 0; i < kCount; ++i) {
          found += ini.readString(names[i], "k") == "v";
          found += ini.readString("keys", "aaaa" + names[i]) == "v";
          ini.writeString(names[i], "new", "1");
          if (i % 2) ini.deleteKey("keys", "aaaa" + names[i]);
        }
        for (size_t i = 0; i < kCount; i += 2) ini.eraseSection(names[i]);
        ASSERT_TRUE(ini.save());
      },
      limits);
  EXPECT_EQ(found, 2 * kCount);
  IniFile again(path);
  EXPECT_EQ(again.sections().size(), kCount / 2 + 1);
  EXPECT_EQ(again.readString(names[1], "new"), "1");
  EXPECT_EQ(again.keys("keys").size(), kCount / 2);
}

TEST_F(Ini, AFileOfManyTinySectionsIsHeldInASmallMultipleOfItsSize) {
  // 1.2 million sections of one key each (17 MB): the list of sections was grown as it was
  // read, and every section kept an index of its one key, some 41 times the file at the
  // peak; with a string and a list of lines for each section, still 24 times. The bound
  // holds the list of names the test asks for too (2 of the 12).
  std::string text;
  for (int i = 0; text.size() < (17u << 20); ++i) text += '[' + std::to_string(i) + "]\nk=v\n";
  put(text);
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 12;
  std::size_t sections = 0;
  kvtest::ExpectBoundedWork(
      "reading", text.size(),
      [&] {
        IniFile ini(path);
        sections = ini.sections().size();
      },
      limits);
  EXPECT_GT(sections, 1000000u);
}

TEST_F(Ini, EveryShapeOfFileIsHeldWithinSixteenTimesItsSize) {
  // Files of the shortest lines of each kind, 4 MB each, as read: blank lines were held in
  // 29 times their size, one-character keys (the index reserved for every line, not every
  // name) and repeated empty headers in 23 times. A write and a save keep every byte.
  struct Shape {
    const char* what;
    std::string head;
    std::function<std::string(size_t)> line;
    std::string end = "";  // after the lines: the last line ends as a save ends it
  };
  const Shape shapes[] = {
      {"blank lines", "", [](size_t) { return std::string("\n"); }},
      {"blank lines with CR LF", "", [](size_t) { return std::string("\r\n"); }},
      {"blank and comment lines in a section", "[s]\n",
       [](size_t i) { return std::string(i % 3 ? "\n" : ";\n"); }},
      {"one-character keys", "[s]\n",
       [](size_t i) { return std::string(1, char('a' + i % 26)) + "\n"; }},
      {"one-character keys with values", "[s]\n",
       [](size_t i) { return std::string(1, char('a' + i % 26)) + "=\n"; }},
      {"repeated empty headers", "", [](size_t) { return std::string("[]\n"); }},
      {"repeated headers with a key", "", [](size_t) { return std::string("[a]\nk\n"); }},
      {"keys between blank lines", "[s]\n",
       [](size_t i) { return 'k' + std::to_string(i) + "\n\n"; }},
      // Held in 23, 25 and 20 times their size: a header without its bracket, a header for
      // each blank line, a line record for each blank line between keys.
      {"\"[\" lines", "", [](size_t) { return std::string("[\n"); }},
      {"\"[\" between blank lines", "", [](size_t) { return std::string("[\n\n"); }},
      {"one-character keys between blank lines", "[s]\n",
       [](size_t i) { return std::string(1, char('a' + i % 26)) + "\n\n"; }},
      // Two-byte lines after one another: a record of 24 bytes for each key and header line,
      // 8 more for a section, and none for the blank and comment lines after them. "[" with
      // a key, with "]" and between comments were held in 19 times their size, "[" with "[x"
      // in 18.6, "[]" with a key in 15.4, keys alone in 15, and blank lines of another line
      // end than the file's, a record each, in 28.
      {"\"[\" and \";\"", "", [](size_t i) { return std::string(i % 2 ? ";\n" : "[\n"); }},
      {"\"[\" and \"k\"", "", [](size_t i) { return std::string(i % 2 ? "k\n" : "[\n"); }},
      {"\"[\" and \"]\"", "", [](size_t i) { return std::string(i % 2 ? "]\n" : "[\n"); }},
      {"\"[]\" and \"k\"", "", [](size_t i) { return std::string(i % 2 ? "k\n" : "[]\n"); }},
      {"\"[\" and \"[x\"", "", [](size_t i) { return std::string(i % 2 ? "[x\n" : "[\n"); }},
      {"\"k\" alone", "", [](size_t) { return std::string("k\n"); }},
      {"\"k\" and \";\"", "", [](size_t i) { return std::string(i % 2 ? ";\n" : "k\n"); }},
      {"\";\" alone", "", [](size_t) { return std::string(";\n"); }},
      {"\"[\" and a blank line of the other line end", "\r\n",
       [](size_t i) { return std::string(i % 2 ? "\n" : "[\r\n"); }, "\r\n"},
      {"blank lines of the other line end", "\r\n", [](size_t) { return std::string("\n"); },
       "\r\n"},
      {"\"=\" lines", "", [](size_t) { return std::string("=\n"); }},
  };
  kvtest::FuzzLimits limits;
  limits.heapBase = 1 << 20;
  limits.heapPerByte = 16;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::string text = shape.head;
    for (size_t i = 0; text.size() < (4u << 20); ++i) text += shape.line(i);
    text += shape.end;
    put(text);
    std::unique_ptr<IniFile> ini;
    kvtest::ExpectBoundedWork(
        shape.what, text.size(), [&] { ini = std::make_unique<IniFile>(path); }, limits);
    EXPECT_LE(ini->sections().size(), 2u);
    ini->writeString("new", "k", "v");
    ASSERT_TRUE(ini->save());
    ini.reset();
    const std::string saved = contents();
    ASSERT_TRUE(saved.compare(0, text.size(), text) == 0);
    // The new section follows, after a blank line where the file did not end in one.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string added = saved.substr(text.size());
    EXPECT_TRUE(added == "[new]" + eol + "k=v" + eol || added == eol + "[new]" + eol + "k=v" + eol)
        << added;
  }
}

TEST_F(Ini, BlankLinesAndRepeatedEmptyHeadersKeepTheirPlaceThroughEdits) {
  // Blank lines after a key or a header, and a header repeated over an empty section, are
  // held as the end of the line before; every edit writes the file as it did when each was
  // a line of its own.
  struct Case {
    const char* text;
    std::function<void(IniFile&)> edit;
    const char* saved;
  };
  const Case cases[] = {
      {"[a]\n\n[a]\n\n[b]\nk=1\n", [](IniFile& i) { i.writeString("a", "x", "1"); },
       "[a]\nx=1\n\n[a]\n\n[b]\nk=1\n"},
      {"[a]\n[a]\nk=v\n", [](IniFile& i) { i.writeString("a", "x", "1"); }, "[a]\nx=1\n[a]\nk=v\n"},
      {"[s]\na=1\n\nb=2\n\n", [](IniFile& i) { i.deleteKey("s", "a"); }, "[s]\n\nb=2\n\n"},
      {"[s]\na=1\n\nb=2\n\n", [](IniFile& i) { i.writeString("s", "c", "3"); },
       "[s]\na=1\n\nb=2\nc=3\n\n"},
      {"[s]\na=1\n\nb=2\n\n", [](IniFile& i) { i.writeString("s", "a", "9"); },
       "[s]\na=9\n\nb=2\n\n"},
      {"[a]\n[a]\n", [](IniFile& i) { i.writeString("b", "k", "v"); }, "[a]\n[a]\n\n[b]\nk=v\n"},
      {"[a]\n\n[a]\n[b]\nk=1\n", [](IniFile& i) { i.eraseSection("a"); }, "[b]\nk=1\n"},
      {"[a]\n[a]\n", [](IniFile& i) { i.eraseSection("a"); }, ""},
      {"[s]\r\na=1\r\n\r\n", [](IniFile& i) { i.writeString("s", "a", "2"); },
       "[s]\r\na=2\r\n\r\n"},
      {"[s]\na=1\n\n[s]\n\n",
       [](IniFile& i) {
         i.deleteKey("s", "a");
         i.writeString("s", "b", "2");
       },
       "[s]\nb=2\n\n[s]\n\n"},
  };
  for (const Case& c : cases) {
    put(c.text);
    IniFile ini(path);
    c.edit(ini);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(contents(), c.saved) << c.text;
  }
}

TEST_F(Ini, ValuesRewrittenAgainAndAgainHoldNoMoreThanTheFile) {
  // A value rewritten 15,000 times (1,200 bytes each), a key deleted and written again and a
  // section erased and written again as often: what a long-lived file goes through. The
  // lines the file no longer holds must not pile up in memory.
  put("[S]\nkeep=1\n; note\n\n[T]\nk=v\n");
  constexpr int kRounds = 15000;
  IniFile ini(path);
  // The time goes with the bytes written (54 MB); the heap must stay that of a small file.
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 0;
  limits.heapBase = (16 << 20) + 64 * 4096;
  kvtest::ExpectBoundedWork(
      "rewriting", size_t(kRounds) * 3 * 1206,
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string value = std::to_string(i) + std::string(1200, 'x');
          ini.writeString("S", "value", value);
          ini.deleteKey("S", "again");
          ini.writeString("S", "again", value);
          ini.eraseSection("T");
          ini.writeString("T", "k", value);
        }
        ASSERT_TRUE(ini.save());
      },
      limits);
  const std::string last = std::to_string(kRounds - 1) + std::string(1200, 'x');
  EXPECT_EQ(contents(),
            "[S]\nkeep=1\nvalue=" + last + "\nagain=" + last + "\n; note\n\n[T]\nk=" + last + "\n");
}

TEST_F(Ini, KeysOfABigSectionAreFoundAfterWhatIsGoneIsCopiedOut) {
  // Every key of a section too big to be looked through deleted and written again 300
  // times: the lines left behind are copied out several times on the way, and the index
  // of the keys must still find each of them where it now stands.
  std::string text = "[Big]\n; head\n";
  for (int i = 0; i < 20; ++i)
    text += 'k' + std::to_string(i) + "=start\n; after " + std::to_string(i) + "\n";
  put(text + "[Next]\nx=1\n");
  IniFile ini(path);
  for (int round = 0; round < 6000; ++round) {
    const std::string key = 'K' + std::to_string(round % 20);
    ini.deleteKey("big", key);
    ini.writeString("BIG", key, std::to_string(round));
  }
  Strings expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back('K' + std::to_string(i));
    EXPECT_EQ(ini.readString("Big", 'k' + std::to_string(i)), std::to_string(5980 + i));
  }
  EXPECT_EQ(ini.keys("Big"), expected);
  EXPECT_EQ(ini.readString("Next", "x"), "1");
  ASSERT_TRUE(ini.save());
  IniFile back(path);
  EXPECT_EQ(back.keys("Big"), expected);
  EXPECT_EQ(back.readString("big", "K19"), "5999");
  const std::string saved = contents();
  EXPECT_EQ(std::count(saved.begin(), saved.end(), ';'), 21) << "each comment once";
}

TEST_F(Ini, LookupsInFileOrderFindWhatAFreshReadFinds) {
  // A lookup tries the lines after the last name it found before the index. Runs of reads,
  // writes and deletes in file order and at random, over big sections that share their key
  // names, a repeated name, a section of no name and a repeated section: after each change
  // the file is saved, read afresh, and every name must read alike in both.
  std::string text = "; head\n[Big]\n";
  for (int i = 0; i < 40; ++i) {
    text += 'k' + std::to_string(i) + "=big" + std::to_string(i) + "\n";
    if (i % 7 == 3) text += "; note\n\n";
    if (i % 9 == 4) text += 'K' + std::to_string(i - 2) + "=hidden\n";
  }
  text += "[Other]\n";
  for (int i = 0; i < 14; ++i)
    text += 'k' + std::to_string(i) + "=other" + std::to_string(i) + "\n";
  text += "[]\n";
  for (int i = 0; i < 12; ++i) text += 'k' + std::to_string(i) + "=none" + std::to_string(i) + "\n";
  text += "[Tiny]\nk0=t\n[big]\nk0=never\nk99=never\n";
  const Strings sections = {"Big", "other", "", "TINY", "New"};
  const auto key = [](int i) { return 'k' + std::to_string(i); };

  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    put(text);
    IniFile ini(path);
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 60; ++step) {
      const std::string section = sections[size_t(pick(int(sections.size())))];
      const int from = pick(45), run = 1 + pick(24);
      switch (pick(6)) {
        case 0:  // a run of deletes in file order, enough to take out a batch of entries
          for (int i = from; i < from + run; ++i) ini.deleteKey(section, key(i));
          break;
        case 1:
          ini.deleteKey(section, key(from));
          break;
        case 2:  // a run of writes, a few of them new keys
          for (int i = from; i < from + run; ++i)
            ini.writeString(section, key(i), std::to_string(seed * 1000 + step));
          break;
        case 3:
          ini.eraseSection(section);
          if (pick(2)) ini.writeString(section, key(from), "back");
          break;
        default:  // reads in file order from somewhere, then one anywhere
          for (int i = from; i < from + run; ++i) ini.readString(section, key(i));
          ini.readString(sections[size_t(pick(int(sections.size())))], key(pick(45)));
          break;
      }
      ASSERT_TRUE(ini.save());
      IniFile fresh(path);
      ASSERT_EQ(ini.sections(), fresh.sections()) << "step " << step;
      for (const std::string& s : sections) {
        ASSERT_EQ(ini.keys(s), fresh.keys(s)) << "step " << step << " [" << s << "]";
        for (int i = 0; i < 45; ++i)
          ASSERT_EQ(ini.readString(s, key(i), "-"), fresh.readString(s, key(i), "-"))
              << "step " << step << " [" << s << "] " << key(i);
        for (int i = 44; i >= 0; i -= 3)
          ASSERT_EQ(ini.valueExists(s, key(i)), fresh.valueExists(s, key(i)));
      }
    }
  }
}

TEST_F(Ini, SectionsErasedJustBeforeTheFileIsCopiedOutLeaveNoGapInTheIndex) {
  // An erased section leaves the index a few erases later, in a batch. 31 sections of one
  // long value erased, then a write: what is gone is copied out while the last of them
  // still wait, and every section left must still be found, looked up in no order.
  constexpr int kSections = 5000;
  std::string text;
  for (int i = 0; i < kSections; ++i) {
    text += "[s" + std::to_string(i) + "]\nk=v" + std::to_string(i) + "\n";
    if (i % 160 == 0 && i < 31 * 160)
      text += "[long" + std::to_string(i / 160) + "]\nk=" + std::string(100000, 'x') + "\n";
  }
  put(text);
  IniFile ini(path);
  for (int j = 0; j < 31; ++j) ini.eraseSection("LONG" + std::to_string(j));
  ini.writeString("new", "k", "1");
  std::vector<int> order(kSections);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  int missing = 0;
  for (int i : order)
    missing += ini.readString('S' + std::to_string(i), "K") != 'v' + std::to_string(i);
  EXPECT_EQ(missing, 0);
  for (int i : order) ini.writeString('s' + std::to_string(i), "k", "w");
  ASSERT_TRUE(ini.save());
  const std::string saved = contents();
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '['), kSections + 1) << "no section twice";
  EXPECT_EQ(saved.find("long"), std::string::npos);
}
