#pragma once
// The service's daily logs: a client log ("c" + local date + ".txt") and a server log ("s" ...)
// in the folder LogPath, lines of fixed columns ended by CR LF. Every entry is appended whole,
// under a lock that holds across the service's threads and any other process writing the same
// file, so no line is lost or torn. Texts are made safe for a line-oriented file: whatever
// control character a peer sends is written escaped, so no one can forge a line of their own.
// Once a minute the clean-up deletes the log files that are older than MaxLogTime days, and
// nothing else.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "service/log/LogGate.h"

class TASntpData;

namespace kelvane {

// Column widths of a line: time, service, host, topic; then the text.
inline constexpr int kLogTimeWidth = 19;
inline constexpr int kLogServiceWidth = 11;
inline constexpr int kLogHostWidth = 25;
inline constexpr int kLogTopicWidth = 3;

// One line of the file, CR LF included, for the local time given.
std::string FormatLogLine(const platform::DateTimeParts& Local, const std::string& Service,
                          const std::string& Host, const std::string& Topic,
                          const std::string& Text);

// The line texts that one entry's Text gives: cut at every CR LF; the last part loses its
// leading and trailing spaces and control characters. An empty Text gives no line, a Text
// ending in CR LF no empty last line.
std::vector<std::string> SplitLogText(const std::string& Text);

// A text as it may stand in one line of the file: control characters (and DEL) written as
// "\xHH". Nothing else changes.
std::string EscapeLogText(const std::string& Text);

// A text cut or padded with spaces to Width characters (UTF-8 characters, never split).
std::string FitLogColumn(const std::string& Text, int Width);

// "c20261210.txt" for the prefix "c" and the local date given.
std::string LogFileName(const std::string& Prefix, const platform::DateTimeParts& LocalDate);

// Appends the entry to the day's file of Prefix in Gate.LogPath, when the gate lets it pass.
// A file error loses the entry, whole: what part of it was written (a full disk) is cut off
// again. That the folder cannot be written is said once on standard error, and once more
// when it takes entries again. A folder that was written to and has been removed since is
// made again, and an entry that went into a file removed meanwhile is written again there.
void WriteLogEntry(const TKelvaneLogGate& Gate, int Level, const std::string& Service,
                   const std::string& Host, const std::string& Topic, const std::string& Text,
                   const std::string& Prefix);

// An entry made now and written later (the request log's writer thread), stamped with the
// local time it was made.
struct TKelvaneLogEntry {
  int Level = 0;
  std::string Prefix, Service, Host, Topic, Text;
  int64_t LocalMs = 0;
  // When set, the entry is the dump of this packet, one line per field, and Text is unused.
  std::shared_ptr<const TASntpData> Dump;
};

// Appends the entries that the gate lets pass, in their order, each to the file of its prefix
// and of the day it was made: one write per file for all of them. Failures as for
// WriteLogEntry, and said the same way.
void WriteLogEntries(const TKelvaneLogGate& Gate, const std::vector<TKelvaneLogEntry>& Entries);

// "2026-12-10 13:45:07,123" (time stamps of the SNTP dump).
std::string FormatMsDateTime(platform::TDateTime DateTime);

// The 16 texts of the dump of one SNTP packet, "Leap Indicator:      No warning" to
// "Local clock offset:  -12 ms". Round trip and offset are what a receiver works out; for a
// packet this service sent (Sent: its replies and broadcasts, dumped with the topic "<--")
// they are those of its own clock against itself, 0, not figures made of the client's
// transmit time.
std::vector<std::string> SntpDumpLines(const TASntpData& Data, bool Sent = false);
// Whether a dump with this topic is of a packet this service sent.
inline bool SentTopic(const std::string& Topic) {
  return Topic == "<--";
}

// Lets go of the log files held open: the next entry opens its file by name again (a log
// that was rotated away is started afresh).
void ReopenLogFiles();

// While on, every line written to a log file is also printed to standard output (the
// service in the foreground).
void SetLogEcho(bool On);

// Deletes from Folder the regular files named "c" or "s", eight digits of a date and ".txt"
// (in these small letters, as the log writes them) whose date is MaxLogTime or more days before the
// local date of NowLocalMs (local time as Unix-style milliseconds). Other files, folders and
// symbolic links stay. Returns the number of files deleted; MaxLogTime of 0 or below deletes none.
// A file that cannot be deleted (or a folder that cannot be looked at) is said on standard
// error once, and once more when the clean-up deletes what it should again.
int CleanLogFolder(const std::string& Folder, int MaxLogTime, int64_t NowLocalMs);

// The local time now, in the clock of the service (real or simulated).
int64_t LocalNowMs();

}  // namespace kelvane
