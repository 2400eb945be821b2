// Input made to be expensive, at two sizes n and 10n by bytes: names built to collide under
// a hash without a key (INI sections and keys, the messenger's contacts and lists, and under
// the standard library's string hash an element's attributes, hive scopes, a network
// provider's shares, the active ports' rows and the client log's senders), list
// values whose names hold "=", encoded words that never close (a text and a message's Cc
// field), the template handler with many fields, Daytime answers of many tokens and dashes,
// and INI files read, deleted from and erased. Each side is measured warm (repeated in a fresh
// process, median; three such processes) and cold (each run in a fresh process; five), n and
// 10n by turns, as processor time of the work alone; the ratio of the times at 10n and n (the
// median of the pairs') is near 10 when the work grows in proportion to the input. Warm, the
// allocator keeps what it frees, so that both sides reuse pages the process already has (by default
// a list past 32 MB comes fresh from the kernel each time, only at 10n), and the caches are emptied
// before each run; cold, both sides pay for every page they touch.
//
//   bench_hostile                 every row
//   bench_hostile NAME...         the rows named
//   bench_hostile --one NAME BYTES   one cold run (what the rows start): prints its time
//   bench_hostile --warm NAME BYTES  the warm median at any size, to see where the time per
//                                    byte changes
//   bench_hostile --mem NAME BYTES   one memory row: the growth per byte of the reply
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_input.h"
#include "bench/fresh_process.h"
#include "components/hosttools/AActivePorts.h"
#include "components/hosttools/ANetResourceList.h"
#include "components/lookup/AWhoisClient.h"
#include "components/mail/AMailboxList.h"
#include "components/mail/AMimeConverter.h"
#include "components/mail/ARfc822Content.h"
#include "components/mail/ARfc822Message.h"
#include "components/mail/ATemplateHandler.h"
#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/UidlIndex.h"
#include "components/messenger/AIMClient.h"
#include "components/time/ATimeClient.h"
#include "components/xml/AXmlParser.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "platform/net/netresources.h"
#include "platform/registry/hive.h"
#include "service/sync/PacketLogBound.h"
#include "tests/harness/colliding_names.h"

namespace {

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// A folder of the temporary directory for the files, removed at the end.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvhostile.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Folder& Files() {
  static Folder folder;
  return folder;
}

// Repeats make(i) until the text holds bytes.
std::string Filled(size_t bytes, const std::string& head,
                   const std::function<std::string(size_t)>& make) {
  std::string text = head;
  for (size_t i = 0; text.size() < bytes; ++i) text += make(i);
  return text;
}

// Names built to collide, as many as fill bytes when each takes perName more than itself
// (a name's length grows with the count: 8 bytes for each doubling).
std::vector<std::string> Colliding(size_t bytes, size_t perName) {
  size_t count = std::max<size_t>(1, bytes / (16 + perName));
  for (int i = 0; i < 4; ++i) {
    size_t choices = 0;
    while ((size_t{1} << choices) < count) ++choices;
    count = std::max<size_t>(1, bytes / (8 * (choices + 1) + perName));
  }
  return kvtest::CollidingNames(count);
}

// The work on an input (timed), and what puts the input back before each run (not timed).
struct Job {
  std::function<void()> run;
  std::function<void()> reset = [] {};
};

namespace nr = platform::netres;

// A network provider of one server whose shares are the names given, each listed twice (as
// a provider that lists a share under each of its names would).
class SharesProvider : public nr::Provider {
 public:
  std::shared_ptr<const std::vector<std::string>> shares;
  std::string name() const override { return "Bench"; }
  int enumerate(int scope, const nr::Resource* c, nr::ResourceList& out) override {
    if (scope != nr::kScopeGlobalNet) return 0;
    auto add = [&](int display, int usage, int type, const std::string& remote) {
      nr::Resource r;
      r.scope = scope, r.displayType = display, r.usage = usage, r.type = type;
      r.remoteName = remote;
      r.provider = name();
      out.push_back(std::move(r));
    };
    if (!c) {
      add(nr::kDisplayNetwork, nr::kUsageContainer, 0, "Bench Net");
    } else if (c->displayType == nr::kDisplayNetwork) {
      add(nr::kDisplayServer, nr::kUsageContainer, 0, "\\\\server");
    } else if (c->displayType == nr::kDisplayServer && shares) {
      for (const std::string& share : *shares)
        for (int twice = 0; twice < 2; ++twice)
          add(nr::kDisplayShare, nr::kUsageConnectable, nr::kTypeDisk, share);
    }
    return 0;
  }
};

SharesProvider& Shares() {
  static const std::shared_ptr<SharesProvider> provider = [] {
    auto p = std::make_shared<SharesProvider>();
    nr::addProvider(p);
    return p;
  }();
  return *provider;
}

// A row: its input made for a number of bytes (not timed), then the work on it.
struct Row {
  const char* name;
  const char* item;
  size_t bytes;  // n
  std::function<Job(size_t bytes)> prepare;
};

// An INI file written afresh before each run, read and worked on (and saved) in it.
Job IniRead(const std::string& text, const std::string& file,
            const std::function<void(platform::IniFile&)>& then) {
  const std::string path = Files().file(file);
  auto data = std::make_shared<std::string>(text);
  Job job;
  job.reset = [path, data] {
    kvbench::MustMake(platform::writeFileAtomic(path, *data), "the input file");
  };
  job.run = [path, then] {
    platform::IniFile ini(path);
    then(ini);
  };
  job.reset();
  return job;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // 1: names that collided whatever the seed
      {"ini_colliding_sections", "1", 2 << 20,
       [](size_t bytes) {
         auto names = Colliding(bytes, 7);
         std::string text;
         for (const auto& n : names) text += "[" + n + "]\nk=v\n";
         return IniRead(text, "sections.ini", [names](platform::IniFile& ini) {
           size_t found = 0;
           for (const auto& n : names) found += ini.readString(n, "k").size();
           for (size_t i = 0; i < names.size(); i += 2) ini.writeString(names[i], "w", "1");
           if (found != names.size() || !ini.save()) std::abort();
         });
       }},
      {"ini_colliding_keys", "1", 2 << 20,
       [](size_t bytes) {
         auto names = Colliding(bytes, 7);
         std::string text = "[Keys]\n";
         for (const auto& n : names) text += "aaaa" + n + "=v\n";
         return IniRead(text, "keys.ini", [names](platform::IniFile& ini) {
           size_t found = 0;
           for (const auto& n : names) found += ini.readString("Keys", "aaaa" + n).size();
           for (size_t i = 0; i < names.size(); i += 2) ini.deleteKey("Keys", "aaaa" + names[i]);
           if (found != names.size() || !ini.save()) std::abort();
         });
       }},
      {"messenger_colliding", "1", 2 << 20,
       [](size_t bytes) {
         // Contacts added and found, and as many list values, all of colliding names.
         auto names = std::make_shared<std::vector<std::string>>(Colliding(bytes / 2, 2));
         return Job{[names] {
           TAIMClientContactList list;
           for (const auto& n : *names) list.Add(n, "");
           size_t found = 0;
           for (const auto& n : *names) found += list.Find(n) != nullptr;
           TAStringList values;
           TAIMValueIndex index;
           for (const auto& n : *names) SetListValue(values, index, n, "1");
           if (found != names->size() || values.size() != names->size()) std::abort();
         }};
       }},
      {"messenger_names_equals", "1", 2 << 20,
       [](size_t bytes) {
         // List values whose names hold "=", all under one first part, each written twice.
         // A new name probes the index at two places of their own, so that the time per
         // byte of the first writes climbs past 2 MB as the index leaves the caches (the
         // instructions grow 9.3 times from 2 to 20 MB, callgrind); the second writes go in
         // list order and find each name's node at the line after the one before.
         auto names = std::make_shared<std::vector<std::string>>();
         for (size_t used = 0; used < bytes; used += names->back().size() + 4)
           names->push_back("g=" + std::to_string(names->size()) + "=x");
         return Job{[names] {
           TAStringList values;
           TAIMValueIndex index;
           for (const char* value : {"1", "2"})
             for (const auto& n : *names) SetListValue(values, index, n, value);
           if (values.size() != names->size() || values.back() != names->back() + "=2")
             std::abort();
         }};
       }},
      // 2: encoded words that never close
      {"words_unclosed", "2", 1 << 20,
       [](size_t bytes) {
         auto text = std::make_shared<std::string>(
             Filled(bytes, "", [](size_t) { return std::string("=?utf-8?Q?aaaaaaa "); }));
         return Job{[text] {
           if (DecodeWords(*text).size() != text->size()) std::abort();
         }};
       }},
      {"message_cc_unclosed", "2", 1 << 20,
       [](size_t bytes) {
         const std::string text = Filled(bytes, "From: a@x.test\r\nCc: ",
                                         [](size_t i) {
                                           return std::string(i ? ",\r\n\t" : "") +
                                                  "=?utf-8?Q?aaaaaaa <u" + std::to_string(i) +
                                                  "@x.test>";
                                         }) +
                                  "\r\n\r\nbody\r\n";
         const std::string path = Files().file("cc.eml");
         kvbench::MustMake(platform::writeFileAtomic(path, text), "the input file");
         return Job{[path] {
           TARfc822Message m;
           if (!m.LoadFromFile(path)) std::abort();
         }};
       }},
      // 3: the template handler and the Daytime reader
      {"template_fields", "3", 30 << 10,
       [](size_t bytes) {
         // Fields and placeholders half and half (at most 10,000 placeholders are filled).
         auto h = std::make_shared<TATemplateHandler>();
         std::vector<std::string> placeholders;
         size_t used = 0;
         for (int i = 0; used < bytes; ++i) {
           const std::string name = "field" + std::to_string(i);
           h->Fields().push_back(name + "=value");
           placeholders.push_back("<%%" + name + "%%>,");
           used += h->Fields().back().size() + placeholders.back().size();
         }
         // The last field first: each placeholder names one far down the list.
         std::string tmpl;
         for (auto p = placeholders.rbegin(); p != placeholders.rend(); ++p) tmpl += *p;
         h->SetTemplate(tmpl);
         return Job{[h] { h->Convert(); }};
       }},
      {"daytime_dashes", "3", 1 << 20,
       [](size_t bytes) {
         auto text = std::make_shared<std::string>(
             Filled(bytes, "10-dec-2026 12:00:00 UTC ", [](size_t) { return std::string("-"); }));
         return Job{[text] {
           TATimeClient client;
           client.CalcDayTime(*text);
         }};
       }},
      {"daytime_tokens", "3", 1 << 20,
       [](size_t bytes) {
         auto text = std::make_shared<std::string>(Filled(
             bytes, "10 dec 2026 12:00:00 UTC ", [](size_t) { return std::string("ab 7 "); }));
         return Job{[text] {
           TATimeClient client;
           client.CalcDayTime(*text);
         }};
       }},
      // 4: INI files read, deleted from and erased. A file read enters each name in a hash
      // index, a probe at a place of its own in memory, so that from about 1 MB on the time
      // per byte climbs as the index leaves the caches, while the instructions and
      // first-level cache misses of the work grow 9.5 to 9.9 times from 4 to 40 MB
      // (valgrind --tool=callgrind): a ratio a little above 10 in these rows is the memory,
      // not the work. Deletes and erases go in file order, and find each name just after
      // the one before; the entries they take out of the index leave it in batches.
      {"ini_load", "4", 4 << 20,
       [](size_t bytes) {
         const std::string text = Filled(bytes, "", [](size_t i) {
           return "[s" + std::to_string(i) + "]\nk=v\nkey" + std::to_string(i) + "=value\n";
         });
         return IniRead(text, "load.ini", [](platform::IniFile& ini) {
           if (ini.sections().empty()) std::abort();
         });
       }},
      {"ini_delete", "4", 4 << 20,
       [](size_t bytes) {
         size_t count = 0;
         const std::string text = Filled(bytes, "[Keys]\n", [&](size_t i) {
           count = i + 1;
           return "key" + std::to_string(i) + "=value\n";
         });
         return IniRead(text, "delete.ini", [count](platform::IniFile& ini) {
           for (size_t i = 0; i < count; ++i) ini.deleteKey("Keys", "key" + std::to_string(i));
           if (!ini.save()) std::abort();
         });
       }},
      {"ini_erase", "4", 4 << 20,
       [](size_t bytes) {
         size_t count = 0;
         const std::string text = Filled(bytes, "", [&](size_t i) {
           count = i + 1;
           return "[s" + std::to_string(i) + "]\nk=v\n";
         });
         return IniRead(text, "erase.ini", [count](platform::IniFile& ini) {
           for (size_t i = 0; i < count; ++i) ini.eraseSection('s' + std::to_string(i));
           if (!ini.save()) std::abort();
         });
       }},
      // 5: tables over names that share one hash of the standard library's (a fixed seed,
      // no key): the XML writer's index of an element's attributes and a thread's table of
      // hive scopes. Each name holds 16 pairs of words (264 bytes), at n and 10n alike.
      {"xml_attributes_stdhash", "5", 1 << 20,
       [](size_t bytes) {
         auto names = std::make_shared<std::vector<std::string>>(
             kvtest::StdHashCollidingNames(bytes / (264 + 3), 16));
         return Job{[names] {
           TAXmlParser p;
           TAXmlNode* e = p.XmlNodes->AddNode(xntElement, "e");
           for (const std::string& name : *names) e->Attributes.Add(name + "=v");
           p.BuildXml();
           if (p.Xml.Count() != 2) std::abort();
         }};
       }},
      {"hive_scopes_stdhash", "5", 1 << 20,
       [](size_t bytes) {
         auto paths = std::make_shared<std::vector<std::string>>(
             kvtest::StdHashCollidingNames(bytes / 264, 16));
         return Job{[paths] {
           // A thread of its own: its table goes with it.
           std::thread([&] {
             for (const std::string& path : *paths) platform::hive::beginScope(path);
             for (const std::string& path : *paths) platform::hive::endScope(path, false);
           }).join();
         }};
       }},
      // The network resource list's merge of a provider's shares (its set of folded names)
      // and the active ports' merge of a reading (its sets of row keys): names that share one
      // hash, the shares' after the server's path, the rows' after a key alike up to the
      // process name.
      {"netres_shares_stdhash", "5", 1 << 20,
       [](size_t bytes) {
         auto names = std::make_shared<const std::vector<std::string>>(
             kvtest::StdHashCollidingNames(bytes / (272 + 2), 16, "\\\\server\\"));
         return Job{[names] {
           Shares().shares = names;
           TANetResourceList list;
           list.Scope = nrsGlobalNet;
           list.DisplayType = {nrtShare};
           bool done = false;
           list.OnEnd = [&](TANetResourceList*) { done = true; };
           list.SetActive(true);
           // The list starts on a timer: a wait that spun would add its processor time, the
           // same at n and 10n, to the work and hide the ratio.
           while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
           Shares().shares.reset();
           if (list.ResourceList().size() < names->size()) std::abort();
         }};
       }},
      {"active_ports_stdhash", "5", 1 << 20,
       [](size_t bytes) {
         TAPortData like;
         like.State = 5;
         like.LocalPort = 123;
         like.RemotePort = 40000;
         like.ProcessId = 77;
         like.LocalAddress = "10.0.0.11";
         like.RemoteAddress = "10.0.0.22";
         const std::string head = TAActivePorts::RowKey(like);
         const std::vector<std::string> keys =
             kvtest::StdHashCollidingNames(bytes / (head.size() + 256), 16, head);
         // The reading (not timed), and the same with its first half gone.
         auto lists = std::shared_ptr<std::array<TAOpenPortList, 2>>(
             new std::array<TAOpenPortList, 2>, [](std::array<TAOpenPortList, 2>* l) {
               for (TAOpenPortList& each : *l) each.FreeAll();
               delete l;
             });
         for (int half = 0; half < 2; ++half)
           for (size_t i = half ? keys.size() / 2 : 0; i < keys.size(); ++i) {
             TAPortData* d = (*lists)[size_t(half)].AddData();
             d->Assign(like);
             d->ProcessName = keys[i].substr(head.size());
           }
         return Job{[lists, count = keys.size()] {
           TAOpenPortList list;
           TAActivePorts::MergeRows(list, (*lists)[0], false, false);
           TAActivePorts::MergeRows(list, (*lists)[1], false, false);
           const bool right = size_t(list.Count()) == count - count / 2;
           list.FreeAll();
           if (!right) std::abort();
         }};
       }},
      // The client log's table of the senders of packets nobody asked for, named to share a
      // hash: beyond the senders it tracks in a second, the rest are counted together.
      {"packet_senders_stdhash", "5", 1 << 20,
       [](size_t bytes) {
         auto names = std::make_shared<const std::vector<std::string>>(
             kvtest::StdHashCollidingNames(bytes / 264, 16));
         return Job{[names] {
           size_t lines = 0;
           TKelvanePacketLogBound bound([&](const std::string&, const std::string&) { ++lines; });
           for (const std::string& name : *names) bound.Admit(name);
           bound.Flush();
           if (lines == 0) std::abort();
         }};
       }},
      // 7: the mail library's inputs from servers and applications
      {"mime_base64_one_write", "7", 4 << 20,
       [](size_t bytes) {
         // Base64 given in one Write, as a loaded part is: read on from a position, the
         // input cut once, not at every piece.
         std::string text;
         while (text.size() < bytes) text += std::string(76, 'Q') + "\r\n";
         auto data = std::make_shared<std::string>(std::move(text));
         return Job{[data] {
           TAMimeConverter c;
           c.SetInputType(mdtBase64);
           c.SetOutputType(mdtBinary);
           if (c.Write(data->data(), static_cast<int>(data->size())) !=
               static_cast<int>(data->size()))
             std::abort();
           c.Close();
           if (c.Text().size() < data->size() / 2) std::abort();
         }};
       }},
      // At 10n (about 35,000 ids, the scale where the client took 11.5 s before) the index
      // still fits the caches; from a few MB on each probe is a miss of its own.
      {"pop3_uidl_batch", "7", 64 << 10,
       [](size_t bytes) {
         // A UIDL listing, a batch of deletes naming every id, and the known ids of the
         // UIDL mode: each id found through the keyed index.
         auto listing = std::make_shared<std::string>();
         auto ids = std::make_shared<std::vector<std::string>>();
         while (listing->size() < bytes) {
           ids->push_back("uid-" + std::to_string(ids->size()) + "-x");
           *listing += std::to_string(ids->size()) + " " + ids->back() + "\r\n";
         }
         return Job{[listing, ids] {
           mail::UidlIndex wanted, known;
           for (const auto& id : *ids) wanted.Add(id);
           wanted.Number(*listing);
           size_t found = 0;
           for (const auto& id : *ids) {
             found += wanted.NumberOf(id) > 0;
             known.Add(id);
           }
           for (const auto& id : *ids) found -= known.Contains(id);
           if (found != 0) std::abort();
         }};
       }},
      {"smtp_recipient_dedup", "7", 64 << 10,
       [](size_t bytes) {
         // Recipients, each given twice in another case of its domain.
         auto to = std::make_shared<std::vector<std::string>>();
         for (size_t used = 0; used < bytes; used += to->back().size())
           to->push_back(std::string(1, 'r')
                             .append(std::to_string(to->size() / 2))
                             .append(to->size() % 2 ? "@EXAMPLE.TEST" : "@example.test"));
         return Job{[to] {
           if (UniqueAddresses(*to).size() != (to->size() + 1) / 2) std::abort();
         }};
       }},
  };
  return rows;
}

// Takes a multi-line reply as the POP3 client does: collected in receive-sized pieces, found
// whole and taken apart; argument gets its lines. Returns the reply's length, 0 when it was not
// found whole.
size_t TakePop3Reply(const std::string& reply, std::string& argument) {
  mail::ReplyBuffer pending{TAPop3Client::MaxReplySize};
  for (size_t at = 0; at < reply.size(); at += mail::kReceivePiece)
    pending.Add(reply.substr(at, mail::kReceivePiece));
  const size_t end = TAPop3Client::ReplyLength(pending.Text(), true, pending.Scanned());
  TAPop3Client::ParseReply(pending.Take(end), &argument);
  return end;
}

// What a reply costs in memory: the largest the process grew while it was read, over the
// reply's size (the reply itself, made before, not counted). Each in a fresh process.
struct MemoryRow {
  const char* name;
  const char* item;
  size_t bytes;
  std::function<std::function<void()>(size_t bytes)> prepare;
  double limit = 0;  // the most it may hold per byte, 0 for no limit
};

// A whois answer in pieces of the size given, as the whois client holds it.
std::function<std::function<void()>(size_t)> WhoisPieces(char fill, size_t piece) {
  return [fill, piece](size_t bytes) {
    auto pieces = std::make_shared<std::vector<std::string>>();
    for (size_t at = 0; at < bytes; at += piece)
      pieces->push_back(std::string(std::min(piece, bytes - at), fill));
    return std::function<void()>([pieces, fill, bytes] {
      TAWhoisLines lines;
      for (const std::string& p : *pieces) lines.Add(p, std::string::npos);
      lines.Finish();
      if (lines.size() != (fill == '\n' ? bytes : 1)) std::abort();
    });
  };
}

const std::vector<MemoryRow>& MemoryRows() {
  static const std::vector<MemoryRow> rows = {
      {"pop3_uidl_empty_lines", "7", 15 << 20,
       [](size_t bytes) {
         // A UIDL listing of empty lines, taken as the POP3 client takes a reply: collected,
         // found whole, taken apart and looked through for an id.
         auto reply = std::make_shared<std::string>("+OK\r\n" + std::string(bytes, '\n') + ".\r\n");
         return std::function<void()>([reply] {
           std::string argument;
           const size_t end = TakePop3Reply(*reply, argument);
           mail::UidlIndex wanted;
           wanted.Add("some-id");
           wanted.Number(argument);
           if (end == 0 || wanted.NumberOf("some-id") != 0) std::abort();
         });
       }},
      {"pop3_capa_empty_lines", "7", 15 << 20,
       [](size_t bytes) {
         // A capability list of empty lines, taken as the POP3 client takes it before the
         // login: collected, found whole, taken apart and looked through for STLS.
         auto reply = std::make_shared<std::string>("+OK\r\n" + std::string(bytes, '\n') + ".\r\n");
         return std::function<void()>([reply] {
           std::string argument;
           const size_t end = TakePop3Reply(*reply, argument);
           bool stls = false;
           mail::ForEachLine(argument,
                             [&](std::string_view line) { stls = stls || line == "STLS"; });
           if (end == 0 || stls) std::abort();
         });
       }},
      // Line feeds in segments (a line for every byte) and one line a byte at a time: at most
      // 5 bytes held per byte received (5.24 at 400 KB when each line took an offset).
      {"whois_line_feeds", "7", 1 << 20, WhoisPieces('\n', 1400), 5},
      {"whois_line_feeds_400k", "7", 400 << 10, WhoisPieces('\n', 1400), 5},
      {"whois_bytewise", "7", 1 << 20, WhoisPieces('x', 1), 5},
  };
  return rows;
}

// The process's largest resident size so far, in bytes.
size_t PeakBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoul(line + 6, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
}

const Row* Find(const std::string& name) {
  for (const Row& r : Rows())
    if (name == r.name) return &r;
  return nullptr;
}

// Writes over a buffer larger than the processor's caches, so that a run finds none of the
// input or the tables of the run before in them: at n the whole of a row fits the second-level
// cache and would stay there from one run to the next, at 10n it cannot, and the ratio would
// measure the cache rather than the work. An input from a peer arrives once.
void EvictCaches() {
  static std::vector<char> buffer(std::size_t(96) << 20);
  static char round = 0;
  ++round;
  for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = round;
  asm volatile("" : : "r"(buffer.data()) : "memory");
}

// Warm: one run to settle, then the median of runs that take at least a fifth of a second
// together (at least 3).
double Warm(const Row& row, size_t bytes) {
  const Job job = row.prepare(bytes);
  job.run();
  std::vector<double> times;
  double total = 0;
  while (times.size() < 3 || (total < 200 && times.size() < 50)) {
    job.reset();
    EvictCaches();
    const double start = CpuMs();
    job.run();
    times.push_back(CpuMs() - start);
    total += times.back();
  }
  return kvbench::Median(times);
}

// A side measured in fresh processes of this program, n and 10n by turns: "--one" (cold: the
// input prepared and the work timed once) or "--warm" (the median of repeated runs). The
// figures are the medians of each size's runs, and the ratio the median of the pairs' ratios:
// a spell of the machine's other work then falls on both sizes of a pair, not on every run of
// one size. Zero when a run failed.
struct Side {
  double n = 0, large = 0, ratio = 0;
};
Side Fresh(const char* mode, const Row& row, int runs) {
  std::vector<double> n, large, ratios;
  for (int i = 0; i < runs; ++i) {
    double t[2] = {};
    for (int size = 0; size < 2; ++size) {
      std::string out;
      const size_t bytes = size == 0 ? row.bytes : 10 * row.bytes;
      if (!kvbench::RunFresh({mode, row.name, std::to_string(bytes)}, out)) return {};
      t[size] = std::atof(out.c_str());
    }
    if (t[0] <= 0 || t[1] <= 0) return {};
    n.push_back(t[0]);
    large.push_back(t[1]);
    ratios.push_back(t[1] / t[0]);
  }
  return {kvbench::Median(n), kvbench::Median(large), kvbench::Median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Both sides of a row on one processor, the one this program starts on (the cold runs
  // inherit it): the processors of a virtual machine differ, and on one machine here a row
  // took 1.8 times as long on some of them as on others, which moved its ratio by as much
  // whenever n and 10n ran on different ones.
  const int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  if (argc == 4 && std::strcmp(argv[1], "--warm") == 0) {
    const Row* row = Find(argv[2]);
    if (!row) return 2;
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf("%.3f\n", Warm(*row, std::strtoul(argv[3], nullptr, 10)));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
    const Row* row = Find(argv[2]);
    if (!row) return 2;
    const Job job = row->prepare(std::strtoul(argv[3], nullptr, 10));
    const double start = CpuMs();
    job.run();
    std::printf("%.3f\n", CpuMs() - start);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--mem") == 0) {
    for (const MemoryRow& m : MemoryRows()) {
      if (argv[2] != std::string(m.name)) continue;
      const size_t bytes = std::strtoul(argv[3], nullptr, 10);
      const auto work = m.prepare(bytes);
      const size_t before = PeakBytes();
      work();
      std::printf("%.2f\n", double(PeakBytes() - before) / double(bytes));
      return 0;
    }
    return 2;
  }
  std::vector<const Row*> chosen;
  for (int i = 1; i < argc; ++i)
    if (const Row* r = Find(argv[i])) chosen.push_back(r);
  if (chosen.empty())
    for (const Row& r : Rows()) chosen.push_back(&r);

  constexpr double kLimit = 15;
  int above = 0;
  std::printf(
      "processor time of the work, ms (warm: median of 3 fresh processes, each the median\n"
      "of its runs; cold: median of 5 fresh processes; n and 10n by turns), all on processor\n"
      "%d; ratio = the median of the pairs' time at 10n / time at n, 10 when linear, at most\n"
      "%.0f\n\n",
      cpu, kLimit);
  std::printf("%-4s %-24s %9s %10s | %9s %9s %6s | %9s %9s %6s\n", "item", "row", "n bytes",
              "10n bytes", "warm n", "warm 10n", "ratio", "cold n", "cold 10n", "ratio");
  for (const Row* r : chosen) {
    const Side warm = Fresh("--warm", *r, 3), cold = Fresh("--one", *r, 5);
    const double wn = warm.n, w10 = warm.large, wr = warm.ratio;
    const double cn = cold.n, c10 = cold.large, cr = cold.ratio;
    // A side that could not be measured (its process failed) counts as above the limit.
    const bool failed = wr <= 0 || cr <= 0;
    const bool bad = failed || wr > kLimit || cr > kLimit;
    above += bad;
    std::printf("%-4s %-24s %9zu %10zu | %9.2f %9.2f %6.1f | %9.2f %9.2f %6.1f%s\n", r->item,
                r->name, r->bytes, 10 * r->bytes, wn, w10, wr, cn, c10, cr,
                failed ? "  not measured"
                : bad  ? "  above the limit"
                       : "");
    std::fflush(stdout);
  }
  if (above > 0) std::printf("%d rows above the limit\n", above);

  // Memory per reply byte, each in a fresh process.
  std::printf("\n%-4s %-24s %9s | %s\n", "item", "memory row", "bytes",
              "held per reply byte (whois: at most 5)");
  for (const MemoryRow& m : MemoryRows()) {
    if (argc > 1 && std::find_if(argv + 1, argv + argc, [&](const char* a) {
                      return std::strcmp(a, m.name) == 0;
                    }) == argv + argc)
      continue;
    std::string out;
    if (!kvbench::RunFresh({"--mem", m.name, std::to_string(m.bytes)}, out)) out.clear();
    const bool bad = m.limit > 0 && (out.empty() || std::atof(out.c_str()) > m.limit);
    above += bad;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    std::printf("%-4s %-24s %9zu | %s%s\n", m.item, m.name, m.bytes,
                out.empty() ? "-" : out.c_str(), bad ? "  above the limit" : "");
  }
  if (above > 0) std::printf("%d rows above their limit in all\n", above);
  return above > 0 ? 1 : 0;
}
