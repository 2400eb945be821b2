// Work on large input at two sizes, n and 10n, for every parser and list of the library
// that outside input can make long: XML documents of every shape (many attributes, many
// elements, deep, tiny tags, a long internal DTD subset), DNS answers plain, compressed into
// one run of labels and made of pointer chains, whois answers, language profiles (load, save
// as XML, convert), the messenger's lists, INI files (read, write, delete, erase), network
// resources, active ports (a refresh, and the merge of readings alone), the MIME converter, the
// message loader, encoded words, address lists, a body of one long line, Base64 and a POP3 mailbox
// fetched whole (the files its messages are stored in). After the figures, the time at 10n over
// the time at n is printed for each: near 10 when the work grows in proportion to the input; a row
// whose processor or clock ratio is above its limit, or that was not measured at both sizes (a
// run failed), makes the program's exit status 1.
//
//   bench_largeinput              every row, each in three fresh processes of its own
//   bench_largeinput ROW...       the rows named
//   bench_largeinput --row ROW    one row in this process, its four times on one line
//   bench_largeinput --benchmark_filter=...   the library's way: rows in this one process
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_input.h"
#include "bench/fresh_process.h"
#include "bench/ratio_reporter.h"
#include "components/hosttools/AActivePorts.h"
#include "components/hosttools/ANetResourceList.h"
#include "components/lookup/ADnsQuery.h"
#include "components/lookup/AWhoisClient.h"
#include "components/mail/ABase64.h"
#include "components/mail/AMimeConverter.h"
#include "components/mail/ARfc822Content.h"
#include "components/mail/ARfc822Message.h"
#include "components/mail/ARfc822Recipients.h"
#include "components/mailtransport/APop3Client.h"
#include "components/messenger/AIMClient.h"
#include "components/xml/AXmlParser.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "platform/net/netresources.h"
#include "tests/components/lookup/dns_build.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/harness/harness.h"

#ifdef KV_BENCH_LANGUAGE
#include <QApplication>
#include <QWidget>

#include "components/language/ALanguage.h"
#include "components/language/AStringTable.h"
#endif

namespace {

std::string XmlDocument(int n) {
  std::string tag = "<big";
  for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + '"';
  std::string doc = "<?xml version=\"1.0\"?>\n<doc>\n" + tag + "/>\n";
  for (int i = 0; i < n; ++i)
    doc += "<item name=\"n" + std::to_string(i) + "\" value=\"v &amp; w\">text</item>\n";
  return doc + "</doc>\n";
}

std::string AddressList(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    if (i) list += i % 4 ? ", " : ",\r\n\t";
    list += i % 10 == 3 ? "\"Doe, J" + std::to_string(i) + "\" <j" + std::to_string(i) + "@x.test>"
                        : "u" + std::to_string(i) + "@x.test (c)";
  }
  return list;
}

const char* const kSections[] = {"SNTP", "TimeTCP", "TimeUDP", "DaytimeTCP", "DaytimeUDP", "NIST"};

std::string HostFile(int n) {
  std::string text;
  for (int s = 0; s < 6; ++s) {
    text += std::string("[") + kSections[s] + "]\n";
    for (int i = s; i < n; i += 6)
      text += "ntp" + std::to_string(i) + ".example.org=Server " + std::to_string(i) +
              ", a place;Country;ST\n";
  }
  return text;
}

// A folder of the temporary directory for the host files, removed at the end.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

Folder& Files() {
  static Folder folder;
  return folder;
}

void XmlRead(benchmark::State& state) {
  TAXmlStrings lines;
  lines.SetText(XmlDocument(int(state.range(0))));
  for (auto _ : state) {
    TAXmlParser p;
    p.SetXml(lines);
    p.ParseXml();
    benchmark::DoNotOptimize(p.XmlNodes->Count());
  }
}

void XmlWrite(benchmark::State& state) {
  TAXmlParser p;
  p.Xml.SetText(XmlDocument(int(state.range(0))));
  p.ParseXml();
  for (auto _ : state) {
    p.BuildXml();
    benchmark::DoNotOptimize(p.Xml.Count());
  }
}

void AddressListSplit(benchmark::State& state) {
  const std::string list = AddressList(int(state.range(0)));
  for (auto _ : state) {
    TARfc822Recipients r;
    r.AddAddressList(list, atTo);
    benchmark::DoNotOptimize(r.Count());
  }
}

void HostFileRead(benchmark::State& state) {
  const std::string path = Files().dir() + "/read" + std::to_string(state.range(0)) + ".dat";
  kvbench::MustMake(platform::writeFileAtomic(path, HostFile(int(state.range(0)))),
                    "the input file");
  for (auto _ : state) {
    platform::IniFile ini(path);
    size_t bytes = 0;
    for (const char* s : kSections)
      for (const std::string& k : ini.keys(s)) bytes += ini.readString(s, k).size();
    benchmark::DoNotOptimize(bytes);
  }
}

void HostFileWrite(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/write" + std::to_string(n) + ".dat";
  for (auto _ : state) {
    platform::IniFile ini(path);
    for (const char* s : kSections) ini.eraseSection(s);
    for (int i = 0; i < n; ++i)
      ini.writeString(kSections[i % 6], "ntp" + std::to_string(i) + ".example.org",
                      "Server " + std::to_string(i) + ", a place;Country;ST");
    benchmark::DoNotOptimize(ini.save());
  }
}

// ---- XML of other shapes

std::string DtdDocument(int n) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [\n";
  for (int i = 0; i < n; ++i)
    doc += i % 2 ? "  <!ELEMENT e" + std::to_string(i) + " (#PCDATA)>\n"
                 : "  <!ENTITY n" + std::to_string(i) + " \"v\">\n";
  return doc + "]>\n<doc/>\n";
}

void XmlDtdRead(benchmark::State& state) {
  TAXmlStrings lines;
  lines.SetText(DtdDocument(int(state.range(0))));
  for (auto _ : state) {
    TAXmlParser p;
    p.SetXml(lines);
    p.ParseXml();
    benchmark::DoNotOptimize(p.DtdNodes->Count());
  }
}

void XmlDtdWrite(benchmark::State& state) {
  TAXmlParser p;
  p.Xml.SetText(DtdDocument(int(state.range(0))));
  p.ParseXml();
  for (auto _ : state) {
    p.BuildXml();
    benchmark::DoNotOptimize(p.Xml.Count());
  }
}

void XmlDeepRead(benchmark::State& state) {
  std::string doc;
  for (int i = 0; i < state.range(0); ++i) doc += "<a>";
  for (int i = 0; i < state.range(0); ++i) doc += "</a>";
  TAXmlStrings lines{doc};
  for (auto _ : state) {
    TAXmlParser p;
    p.SetXml(lines);
    p.ParseXml();
    benchmark::DoNotOptimize(p.XmlNodes->Count());
  }
}

void XmlTinyTags(benchmark::State& state) {
  std::string doc = "<r>";
  for (int i = 0; i < state.range(0); ++i) doc += "<a/>";
  TAXmlStrings lines{doc + "</r>"};
  for (auto _ : state) {
    TAXmlParser p;
    p.SetXml(lines);
    p.ParseXml();
    benchmark::DoNotOptimize(p.XmlNodes->Count());
  }
}

// ---- DNS and whois

void DnsAnswer(benchmark::State& state, dnstest::Msg (*build)(unsigned, size_t)) {
  const dnstest::Msg m = build(0x1234, size_t(state.range(0)));
  for (auto _ : state) {
    TADnsResponse r;
    r.Decode(0x1234, m.b.data(), m.size());
    benchmark::DoNotOptimize(r.Records().Count());
  }
}
void DnsPlain(benchmark::State& state) {
  DnsAnswer(state, dnstest::PlainAnswer);
}
void DnsCompressed(benchmark::State& state) {
  DnsAnswer(state, dnstest::LabelRunAnswer);
}
void DnsPointerChains(benchmark::State& state) {
  DnsAnswer(state, dnstest::PointerChainAnswer);
}

// n lines of an answer, arriving in pieces of 1400 bytes (a segment) that cut lines apart.
void WhoisAnswer(benchmark::State& state) {
  std::string answer;
  for (int i = 0; i < state.range(0); ++i)
    answer += "Field " + std::to_string(i) + ": value of the field\r\n";
  for (auto _ : state) {
    TAWhoisLines lines;
    for (size_t at = 0; at < answer.size(); at += 1400)
      lines.Add(answer.substr(at, 1400), std::string::npos);
    lines.Finish();
    benchmark::DoNotOptimize(lines.size());
  }
}

#ifdef KV_BENCH_LANGUAGE
// ---- language profiles

// A form with a string table, as the programs carry one, with its profile in the folder.
struct LanguageForm {
  QWidget w;
  TAStringTable* table;
  TALanguage* lang;
  explicit LanguageForm(const QString& root) {
    w.setObjectName("MainForm");
    table = new TAStringTable(&w);
    table->setObjectName("Strings");
    lang = new TALanguage(&w);
    lang->setObjectName("Language1");
    lang->AppName = "App";
    lang->SetProfilePath(root);
    lang->SetLocalePath("Language");
  }
};

QString LanguageRoot() {
  const QString root = QString::fromStdString(Files().dir()) + "/profiles";
  std::filesystem::create_directories((root + "/Language").toStdString());
  return root;
}

// A profile of n strings and n / 4 parameters, saved as XML under the name given.
void SaveLanguageProfile(int n, const QString& name, bool xml, LanguageForm& f) {
  QStringList strings, parameters;
  for (int i = 0; i < n; ++i) strings << QString("S%1=Text number %1").arg(n - i);
  for (int i = 0; i < n / 4; ++i) parameters << QString("P%1=Value %1").arg(i);
  f.lang->XmlMode = xml;
  f.lang->DefaultLanguage = name;
  f.lang->Loaded();
  f.lang->SetLanguage(name);
  f.table->SetStrings(strings);
  f.lang->SetParameters(parameters);
}

void LanguageLoad(benchmark::State& state) {
  const QString root = LanguageRoot(), name = QString("Load%1").arg(state.range(0));
  {
    LanguageForm f(root);
    SaveLanguageProfile(int(state.range(0)), name, true, f);
    kvbench::MustMake(f.lang->Save(), "the saved profile");
  }
  LanguageForm f(root);
  f.lang->DefaultLanguage = name;
  f.lang->Loaded();
  for (auto _ : state) {
    f.lang->SetLanguage(name);
    f.lang->Reload();
    benchmark::DoNotOptimize(f.table->Count());
  }
}

void LanguageSaveXml(benchmark::State& state) {
  LanguageForm f(LanguageRoot());
  SaveLanguageProfile(int(state.range(0)), QString("Save%1").arg(state.range(0)), true, f);
  for (auto _ : state) kvbench::MustMake(f.lang->Save(), "the saved profile");
}

// A binary profile of one form with n controls (labels and lists), converted to XML.
void LanguageConvert(benchmark::State& state) {
  const QString root = LanguageRoot(), name = QString("Convert%1").arg(state.range(0));
  const QString file = root + "/Language/" + name + ".lng";
  std::string xml =
      "<?xml version=\"1.0\"?>\r\n<language codepage=\"C\"><application name=\"App\">"
      "<form name=\"Big\" class=\"QWidget\"><controls>";
  for (int i = 0; i < state.range(0); ++i)
    xml += i % 2
               ? "<control class=\"QLabel\" name=\"L" + std::to_string(i) + "\" caption=\"Label\"/>"
               : "<control class=\"QComboBox\" name=\"C" + std::to_string(i) +
                     "\" tip=\"Tip\"><items><item value=\"a\"/></items></control>";
  xml += "</controls></form></application></language>\r\n";
  kvbench::MustMake(platform::writeFileAtomic(file.toStdString(), xml), "the input file");
  TALanguage conv;
  conv.SetProfilePath(root);
  conv.SetLocalePath("Language");
  conv.ConvertToBinary(name);
  std::string binary;
  platform::readFile(file.toStdString(), binary);
  for (auto _ : state) {
    state.PauseTiming();
    kvbench::MustMake(platform::writeFileAtomic(file.toStdString(), binary), "the input file");
    state.ResumeTiming();
    benchmark::DoNotOptimize(conv.ConvertToXml(name));
  }
}

#endif

// ---- messenger lists

void MessengerLists(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("user" + std::to_string(i) + "@example.test");
  for (auto _ : state) {
    TAIMClientContactList list;
    for (const std::string& a : names) list.Add(a, "Screen " + a);
    int found = 0;
    for (const std::string& a : names) found += list.Find(a) != nullptr;
    TAStringList groups;
    TAIMValueIndex index;
    for (int i = 0; i < n; ++i) SetListValue(groups, index, std::to_string(i), "Group");
    benchmark::DoNotOptimize(found + int(groups.size()));
  }
}

// ---- INI deletes and erases

void IniDelete(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/delete" + std::to_string(n) + ".ini";
  std::string text = "[Keys]\n";
  for (int i = 0; i < n; ++i) text += "key" + std::to_string(i) + "=value\n";
  for (auto _ : state) {
    state.PauseTiming();
    kvbench::MustMake(platform::writeFileAtomic(path, text), "the input file");
    state.ResumeTiming();
    platform::IniFile ini(path);
    for (int i = 0; i < n; ++i) ini.deleteKey("Keys", "key" + std::to_string(i));
    benchmark::DoNotOptimize(ini.save());
  }
}

void IniErase(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/erase" + std::to_string(n) + ".ini";
  std::string text;
  for (int i = 0; i < n; ++i) text += "[s" + std::to_string(i) + "]\nk=v\n";
  for (auto _ : state) {
    state.PauseTiming();
    kvbench::MustMake(platform::writeFileAtomic(path, text), "the input file");
    state.ResumeTiming();
    platform::IniFile ini(path);
    std::string name;
    for (int i = 0; i < n; ++i) {
      name = "s";  // appended, not prefixed: GCC 12 warns falsely on "s" + to_string
      name += std::to_string(i);
      ini.eraseSection(name);
    }
    benchmark::DoNotOptimize(ini.save());
  }
}

// ---- network resources and active ports

// One server with n shares, each listed twice (in two cases).
class ShareProvider : public platform::netres::Provider {
 public:
  explicit ShareProvider(int shares) : shares_(shares) {}
  std::string name() const override { return "Bench"; }
  int enumerate(int scope, const platform::netres::Resource* c,
                platform::netres::ResourceList& out) override {
    if (scope != platform::netres::kScopeGlobalNet) return 0;
    auto res = [](int display, int usage, const std::string& remote) {
      platform::netres::Resource r;
      r.scope = platform::netres::kScopeGlobalNet;
      r.displayType = display;
      r.usage = usage;
      r.type = 1;
      r.remoteName = remote;
      r.provider = "Bench";
      return r;
    };
    if (!c) {
      out.push_back(res(2, 2, "\\\\SERVER"));
    } else if (c->displayType == 2) {
      for (int i = 0; i < shares_; ++i) {
        out.push_back(res(3, 1, "\\\\SERVER\\S" + std::to_string(i)));
        out.push_back(res(3, 1, "\\\\server\\s" + std::to_string(i)));
      }
    }
    return 0;
  }

 private:
  int shares_;
};

void NetResources(benchmark::State& state) {
  auto provider = std::make_shared<ShareProvider>(int(state.range(0)));
  platform::netres::addProvider(provider);
  for (auto _ : state) {
    TANetResourceList l;
    l.Scope = nrsGlobalNet;
    l.DisplayType = {nrtShare};
    bool ended = false;
    l.OnEnd = [&](TANetResourceList*) { ended = true; };
    l.SetActive(true);
    // The list starts on a timer: waiting for it must not spin, or the wait's processor time
    // (the same at n and 10n) is counted as work.
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Fewer shares than the provider lists would make 10n cost what n does.
    if (l.ResourceList().size() < size_t(state.range(0))) {
      state.SkipWithError("the shares were not listed");
      break;
    }
  }
  platform::netres::removeProvider(provider);
}

// n listening sockets on loopback; a refresh of the component that lists them.
void ActivePorts(benchmark::State& state) {
  std::vector<int> sockets;
  int listening = 0;
  for (int i = 0; i < state.range(0); ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) break;
    sockets.push_back(fd);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) break;
    ++listening;
  }
  TAActivePorts ap;
  ap.ShowUnconnected = true;
  ap.ShowLoopback = true;
  ap.SetActive(true);
  ap.Refresh();  // the service names of the ports are known from here on
  // Short of descriptors, both sizes would list the same few sockets and pass as linear.
  if (listening < state.range(0) || ap.Ports().Count() < listening) {
    for (int fd : sockets) close(fd);
    return state.SkipWithError("fewer sockets listed than asked for");
  }
  for (auto _ : state) {
    ap.Refresh();
    benchmark::DoNotOptimize(ap.Ports().Count());
  }
  state.counters["sockets"] = double(sockets.size());
  for (int fd : sockets) close(fd);
}

// Two readings of n connections each, half of them in both, merged in turn into one list: the
// merge alone, whatever else the machine runs (a refresh also reads every process's
// descriptors, which on a busy machine costs more than a thousand rows and hides them).
void ActivePortsMerge(benchmark::State& state) {
  const int n = int(state.range(0));
  TAOpenPortList readings[2];
  for (int r = 0; r < 2; ++r)
    for (int i = r * n / 2; i < r * n / 2 + n; ++i) {
      TAPortData* d = readings[r].AddData();
      d->State = 5;
      d->LocalPort = 1024 + i % 60000;
      d->RemotePort = 443;
      d->ProcessId = 100 + i / 60000;
      d->LocalAddress = "10.0.0.1";
      d->RemoteAddress = "192.0.2." + std::to_string(i % 250);
      d->ProcessName = "client";
    }
  TAOpenPortList list;
  TAActivePorts::MergeRows(list, readings[1], true, true);
  for (auto _ : state)
    for (const TAOpenPortList& reading : readings)
      benchmark::DoNotOptimize(TAActivePorts::MergeRows(list, reading, true, true));
  if (list.Count() != n) state.SkipWithError("the merge kept a wrong count of rows");
  list.FreeAll();
  for (TAOpenPortList& reading : readings) reading.FreeAll();
}

// ---- mail

void MimeQuoted(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i)
    text += "Caf=C3=A9 line " + std::to_string(i) + " =\r\nsoft break\r\n";
  for (auto _ : state) {
    TAMimeConverter c;
    c.SetInputType(mdtQuotedText);
    c.SetOutputType(mdtBinary);
    if (c.Write(text) != static_cast<int>(text.size())) state.SkipWithError("not taken whole");
    c.Close();
    benchmark::DoNotOptimize(c.Text().size());
  }
}

// A message of n parts of a few lines each.
void MessageLoad(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/message" + std::to_string(n) + ".eml";
  std::string m =
      "From: a@example.test\r\nTo: b@example.test\r\nSubject: parts\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i < n; ++i)
    m += "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "VGV4dCBvZiBhIHBhcnQ=\r\n";
  m += "--b--\r\n";
  kvbench::MustMake(platform::writeFileAtomic(path, m), "the input file");
  for (auto _ : state) {
    TARfc822Message message;
    message.LoadFromFile(path);
    benchmark::DoNotOptimize(message.BodyStructure().Count());
  }
}

// A body of one line of n bytes with no line feed, read in blocks as every body is.
void MessageLongLine(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/line" + std::to_string(n) + ".eml";
  kvbench::MustMake(
      platform::writeFileAtomic(path, "From: a@example.test\r\n\r\n" + std::string(size_t(n), 'M')),
      "the input file");
  for (auto _ : state) {
    TARfc822Message message;
    message.LoadFromFile(path);
    benchmark::DoNotOptimize(message.BodyStructure().Count());
  }
}

void EncodedWords(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i)
    text += i % 2 ? "=?utf-8?Q?Caf=C3=A9_" + std::to_string(i) + "?= "
                  : "=?ISO-8859-1?B?QWxpY2U=?= plain ";
  for (auto _ : state) benchmark::DoNotOptimize(DecodeWords(text).size());
}

void Base64(benchmark::State& state) {
  std::string data(size_t(state.range(0)) * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + 7);
  for (auto _ : state) {
    const std::string text = EncodeBase64(data, int(data.size()));
    benchmark::DoNotOptimize(DecodeBase64(text).size());
  }
}

// ---- POP3: a mailbox of n messages fetched, each stored in a file of its own and deleted,
// in one connection to a server on this machine

void Pop3ReceiveAll(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string data = Files().dir() + "/pop3-" + std::to_string(n);
  std::filesystem::create_directories(data);
  const std::string stat = "+OK " + std::to_string(n) + " " + std::to_string(40 * n) + "\r\n";
  for (auto _ : state) {
    mailtest::ScriptedPop3Server server;
    server.Respond = [&](const std::string& line) -> std::string {
      if (line == "STAT") return stat;
      if (line.rfind("LIST ", 0) == 0) return "+OK " + line.substr(5) + " 40\r\n";
      if (line.rfind("RETR ", 0) == 0)
        return "+OK\r\nSubject: " + line.substr(5) + "\r\n\r\nbody\r\n.\r\n";
      return line == "CAPA" ? "-ERR\r\n" : "+OK\r\n";
    };
    TAPop3Client client;
    std::mutex lock;
    std::condition_variable ended;
    client.OnDisconnect = [&](TAPop3Client*) {
      std::lock_guard<std::mutex> g(lock);
      ended.notify_all();
    };
    client.SetAddress("127.0.0.1");
    client.SetUserName("user");
    client.SetPassword("pw");
    client.SetDataDirectory(data);
    client.SetTempDirectory(data);
    if (!server.Start()) return state.SkipWithError("no server");
    client.SetPort(server.Port());
    if (!client.ReceiveAll()) return state.SkipWithError("no dialogue");
    {
      std::unique_lock<std::mutex> g(lock);
      while (client.Busy()) ended.wait_for(g, std::chrono::milliseconds(100));
    }
    state.PauseTiming();
    const bool whole = client.ErrorCode() == peSuccess && int(client.FileList().size()) == n;
    for (const std::string& name : client.FileList()) unlink(name.c_str());
    state.ResumeTiming();
    if (!whole) return state.SkipWithError(("not all stored: " + client.ErrorText()).c_str());
  }
}

struct Case {
  const char* name;
  void (*fn)(benchmark::State&);
  int n;
};
const Case kCases[] = {{"xml_read", XmlRead, 20000},
                       {"xml_write", XmlWrite, 20000},
                       {"xml_dtd_read", XmlDtdRead, 20000},
                       {"xml_dtd_write", XmlDtdWrite, 20000},
                       {"xml_deep_read", XmlDeepRead, 20000},
                       {"xml_tiny_tags", XmlTinyTags, 20000},
                       {"dns_plain", DnsPlain, 6000},
                       {"dns_compressed", DnsCompressed, 6000},
                       {"dns_pointer_chains", DnsPointerChains, 6000},
                       {"whois_answer", WhoisAnswer, 20000},
#ifdef KV_BENCH_LANGUAGE
                       {"lang_load", LanguageLoad, 5000},
                       {"lang_save_xml", LanguageSaveXml, 5000},
                       {"lang_convert", LanguageConvert, 5000},
#endif
                       {"messenger_lists", MessengerLists, 5000},
                       {"hostfile_read", HostFileRead, 12000},
                       {"hostfile_write", HostFileWrite, 12000},
                       {"ini_delete", IniDelete, 20000},
                       {"ini_erase", IniErase, 20000},
                       {"net_resources", NetResources, 20000},
                       {"active_ports", ActivePorts, 1000},
                       {"active_ports_merge", ActivePortsMerge, 2000},
                       {"mime_quoted", MimeQuoted, 20000},
                       {"message_load", MessageLoad, 2000},
                       {"message_long_line", MessageLongLine, 2 << 20},
                       {"encoded_words", EncodedWords, 5000},
                       {"address_list", AddressListSplit, 20000},
                       {"base64", Base64, 100},
                       {"pop3_receive_all", Pop3ReceiveAll, 200}};

// One row in this process, n and then 10n: their processor and clock times (ms, the median of
// 3 repetitions) on one line, and nothing else on the standard output; exit status 1 when a
// repetition at either size failed (SkipWithError) or took no time. The allocator keeps
// what it frees at both sizes alike: by default its thresholds follow the largest block freed
// so far, so that a size whose memory stays under them reuses the process's pages while one
// above them (10n of several rows) maps and faults in fresh ones at every repetition.
int RunRow(const Case& c) {
  // The active ports are every socket of the network namespace: the row's own are counted
  // alone in a namespace of its own (where this user may make one).
  if (c.fn == ActivePorts && kvtest::canUsePrivateNetwork() && !kvtest::enterPrivateNetwork())
    return 1;
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::RegisterBenchmark(c.name, c.fn)
      ->Arg(c.n)
      ->Arg(10 * c.n)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->Repetitions(3);  // every repetition reaches the reporter: one that failed fails the row
  kvbench::RatioReporter reporter;
  std::ostringstream quiet;
  reporter.SetOutputStream(&quiet);
  reporter.SetErrorStream(&quiet);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kvbench::RatioReporter::Times small, large;
  if (!reporter.Find(c.name, c.n, small) || !reporter.Find(c.name, 10 * c.n, large)) return 1;
  std::printf("%.6f %.6f %.6f %.6f\n", small.cpu, large.cpu, small.real, large.real);
  return 0;
}

// Each row in three fresh processes; its ratio is the median of theirs.
int RunRows(const std::vector<const Case*>& rows, double limit) {
  std::printf(
      "processor time, ms (each process the median of 3 repetitions; the median of 3 fresh\n"
      "processes); ratio = time at 10n / time at n, 10 when linear, at most %.0f\n\n",
      limit);
  std::printf("%-18s %8s %9s | %9s %9s | %5s %5s %5s | %6s %7s\n", "row", "n", "10n", "n ms",
              "10n ms", "run 1", "run 2", "run 3", "ratio", "(clock)");
  int above = 0;
  for (const Case* c : rows) {
    std::vector<double> n, large, ratios, clock;
    for (int run = 0; run < 3; ++run) {
      std::string out;
      double t[4] = {};
      if (!kvbench::RunFresh({"--row", c->name}, out) ||
          std::sscanf(out.c_str(), "%lf %lf %lf %lf", &t[0], &t[1], &t[2], &t[3]) != 4 ||
          t[0] <= 0 || t[1] <= 0 || t[2] <= 0 || t[3] <= 0)
        break;
      n.push_back(t[0]);
      large.push_back(t[1]);
      ratios.push_back(t[1] / t[0]);
      clock.push_back(t[3] / t[2]);
    }
    if (ratios.size() < 3) {
      ++above;
      std::printf("%-18s %8d %9d | not measured: a run failed\n", c->name, c->n, 10 * c->n);
      continue;
    }
    // The clock's ratio is held to the limit too: time spent waiting (a time-out per piece, a
    // peer asked again for each item) costs no processor time.
    const double ratio = kvbench::Median(ratios), waited = kvbench::Median(clock);
    const bool bad = ratio > limit || waited > limit;
    above += bad;
    std::printf("%-18s %8d %9d | %9.3f %9.3f | %5.1f %5.1f %5.1f | %6.1f %7.1f%s\n", c->name, c->n,
                10 * c->n, kvbench::Median(n), kvbench::Median(large), ratios[0], ratios[1],
                ratios[2], ratio, waited, bad ? "  above the limit" : "");
    std::fflush(stdout);
  }
  if (above > 0) std::printf("%d rows above the limit\n", above);
  return above > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The language forms are widgets, drawn nowhere; the active-ports rows need descriptors.
#ifdef KV_BENCH_LANGUAGE
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  kvbench::PinToOneProcessor();
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const auto find = [](const char* name) -> const Case* {
    for (const Case& c : kCases)
      if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
  };
  if (argc == 3 && std::strcmp(argv[1], "--row") == 0) {
    const Case* c = find(argv[2]);
    return c ? RunRow(*c) : 2;
  }
  if (argc < 2 || std::strncmp(argv[1], "--benchmark", 11) != 0) {
    std::vector<const Case*> rows;
    for (int i = 1; i < argc; ++i) {
      const Case* c = find(argv[i]);
      if (!c) {
        std::fprintf(stderr, "bench_largeinput: no row %s\n", argv[i]);
        return 2;
      }
      rows.push_back(c);
    }
    if (rows.empty())
      for (const Case& c : kCases) rows.push_back(&c);
    return RunRows(rows, 15);
  }
  // With the benchmark library's own options: every row it selects, in this one process.
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(c.name, c.fn)
        ->Arg(c.n)
        ->Arg(10 * c.n)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<std::pair<std::string, int>> cases;
  for (const Case& c : kCases) cases.emplace_back(c.name, c.n);
  const int above = reporter.PrintRatios(cases);
  if (above > 0) std::printf("%d ratios above the limit\n", above);
  benchmark::Shutdown();
  return above > 0 ? 1 : 0;
}
