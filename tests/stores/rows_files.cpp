// The platform's whole-file writers and what stands on them: the atomic writes (the content
// whole, or copied in by a function), the write through a named temporary file, the INI and
// XML saves, the template save, and the autostart entries (written and removed).
#include <filesystem>

#include "components/mail/ATemplateHandler.h"
#include "components/system/AReplaceFile.h"
#include "components/xml/AXmlParser.h"
#include "platform/autostart/autostart.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "tests/stores/store_rows.h"

using kvtest::FailingCallRow;

namespace storerows {
namespace {

// The content every file row starts from: the prepare step puts it in data.txt, so each writer
// replaces an existing file rather than creating one.
const std::string kOld = "old content\nsecond line\n";

// Builds numbered lines of the form "<line> <i>\n" for i from 0 to lines - 1; Big("new", 2) gives
// "new 0\nnew 1\n", and 3000 lines make roughly 25 KB.
std::string Big(const std::string& line, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += line + " " + std::to_string(i) + "\n";
  return text;
}

// The temporary files of the atomic writers: ".<name>.XXXXXX", or "<name>.$$$".
bool TemporaryName(const std::string& name) {
  // Matches any name that starts with a dot (".data.txt.a1B2c3") or ends in ".$$$"
  // ("data.txt.$$$"); "data.txt" does not match. A hidden file of any other kind counts as well.
  return name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0);
}

// Every row of this file uses the same litter test, TemporaryName; only the folder, the prepare
// step and the run differ.
FailingCallRow Row(std::string name, std::vector<std::string> files,
                   std::function<void(const std::string&)> prepare,
                   std::function<kvtest::Outcome(const std::string&)> run) {
  FailingCallRow row;
  row.name = std::move(name);
  row.files = std::move(files);
  row.prepare = std::move(prepare);
  row.run = std::move(run);
  row.litter = TemporaryName;
  return row;
}

// Prepare step shared by the three data.txt rows, all of which write that same target.
void OldFile(const std::string& dir) {
  WriteText(dir + "/files/data.txt", kOld);
}

}  // namespace

// Each row names the folder it touches, prepares the old file there, and runs one writer whose
// result it reports through Saved.
std::vector<FailingCallRow> FileRows() {
  std::vector<FailingCallRow> rows;
  // The whole-content overload of writeFileAtomic, asking for mode 0640.
  rows.push_back(Row("WriteFileAtomic", {"files"}, OldFile, [](const std::string& dir) {
    return Saved(platform::writeFileAtomic(dir + "/files/data.txt", Big("new", 3000), 0640));
  }));
  // Copied in as it is read, from a file beside it.
  rows.push_back(Row(
      "WriteFileAtomicCopying", {"files"},
      [](const std::string& dir) {
        OldFile(dir);
        WriteText(dir + "/files/source.txt", Big("copied", 3000));
      },
      [](const std::string& dir) {
        // The source is read before the write; if reading fails, the row reports failure and never
        // calls the writer.
        std::string source;
        if (!platform::readFile(dir + "/files/source.txt", source)) return Saved(false);
        // The callback overload: the writer hands over a descriptor and writeAll copies the whole
        // source string into it.
        return Saved(platform::writeFileAtomic(
            dir + "/files/data.txt", [&](int fd) { return platform::writeAll(fd, source); }));
      }));
  rows.push_back(Row("WriteFileVia", {"files"}, OldFile, [](const std::string& dir) {
    return Saved(acomp::ReplaceFileVia(dir + "/files/data.txt", Big("via", 3000)));
  }));
  rows.push_back(Row(
      "IniSave", {"ini"},
      [](const std::string& dir) {
        // A CRLF INI file with a comment and two sections. The run changes b in Second and adds a
        // Third section, so the save has to keep the comment, First and c.
        WriteText(dir + "/ini/app.ini", "; kept\r\n[First]\r\na=1\r\n[Second]\r\nb=2\r\nc=3\r\n");
      },
      [](const std::string& dir) {
        platform::IniFile ini(dir + "/ini/app.ini");
        ini.writeString("Second", "b", "two");
        ini.writeString("Third", "d", "4");
        return Saved(ini.save());
      }));
  rows.push_back(Row(
      "XmlSave", {"xml"},
      [](const std::string& dir) { WriteText(dir + "/xml/doc.xml", "<?xml?>\n<old/>\n"); },
      [](const std::string& dir) {
        // A declaration and 500 elements; when the save fails, the parser's LastError goes into
        // the outcome.
        TAXmlParser xml;
        xml.Xml.Add("<?xml version=\"1.0\"?>");
        for (int i = 0; i < 500; ++i)
          xml.Xml.Add("<line n=\"" + std::to_string(i) + "\">text</line>");
        const bool ok = xml.SaveToFile(dir + "/xml/doc.xml");
        return Saved(ok, xml.LastError());
      }));
  rows.push_back(Row(
      "TemplateSave", {"templates"},
      [](const std::string& dir) { WriteText(dir + "/templates/alert.txt", "Old %Host%\n"); },
      [](const std::string& dir) {
        // The template holds two placeholders followed by 200 numbered lines.
        TATemplateHandler t;
        t.SetTemplate("Time of %Host% is %Time%\n" + Big("line", 200));
        return Saved(t.SaveToFile(dir + "/templates/alert.txt"));
      }));
  rows.push_back(Row(
      "AutostartEntry", {"xdg"},
      [](const std::string& dir) {
        WriteText(dir + "/xdg/autostart/KelvaneCfg.desktop", "[Desktop Entry]\nName=old\n");
      },
      [](const std::string&) {
        // The run ignores dir: where the entry lands is up to the autostart module, and the row
        // lists xdg as its folder.
        std::string error;
        const bool ok = platform::autostart::writeEntry("KelvaneCfg", "Kelvane panel",
                                                        {"/usr/bin/KelvaneCfg", "-tray"}, &error);
        return Saved(ok, error);
      }));
  rows.push_back(Row(
      "AutostartEntryRemoved", {"xdg"},
      [](const std::string& dir) {
        WriteText(dir + "/xdg/autostart/KelvaneCfg.desktop", "[Desktop Entry]\nName=old\n");
      },
      [](const std::string&) {
        std::string error;
        // Removes the entry that the prepare step wrote.
        const bool ok = platform::autostart::removeEntry("KelvaneCfg", &error);
        return Saved(ok, error);
      }));
  return rows;
}

}  // namespace storerows
