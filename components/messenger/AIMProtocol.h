#pragma once
// What the messenger's classes share: the bounds of what a server may send, the presence,
// client and list kinds of the protocol, and the readers of its lines and headers.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Longest line, and longest message payload, a server may send.
inline constexpr size_t kMaxIMLine = 16 * 1024;
inline constexpr size_t kMaxIMPayload = 64 * 1024;

enum TAIMClientPresence : uint8_t {
  icpOffline,
  icpHidden,
  icpAvailable,
  icpBusy,
  icpIdle,
  icpBeRightBack,
  icpAway,
  icpOnThePhone,
  icpOutToLunch
};
enum TAIMClientIdProperty : uint8_t {
  iciWindowsMobile,
  iciViewInk,
  iciCreateInk,
  iciVideo,
  iciMsnMobile,
  iciMsnDirect,
  iciMsnC1,
  iciMsnC2
};
enum TAIMClientOption : uint8_t { icoGTCAddToList, icoBLBAllowed };
enum TAIMClientListItem : uint8_t { icfForward, icfReverse, icfAllowed, icfBlocked };

using TAIMClientIdSet = std::set<TAIMClientIdProperty>;
using TAIMClientOptions = std::set<TAIMClientOption>;
using TAIMClientLists = std::set<TAIMClientListItem>;

// The n-th word (from 0) of a line whose words are separated by single blanks, trimmed.
std::string GetWord(const std::string& Text, int N);
// The value of a header field (letter case ignored; continuation lines joined with CR LF).
std::string GetHeaderField(const std::string& Header, const std::string& Name);

// A list of "name=value" lines.
using TAStringList = std::vector<std::string>;
