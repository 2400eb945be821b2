/*
 * Keeps an IPv4 address and mask as four octets each, index 3 being the leftmost dotted octet, and
 * in Recalc derives the dotted texts, the network and broadcast addresses, the prefix length and,
 * with AutoUpdate, the address list. The octet and prefix-length setters always end in Recalc; the
 * dotted-text setters do so only when the text differs from the current one and parses fully.
 * InitFromLocalAddress fills both arrays from getifaddrs before its own Recalc.
 */
#include "components/hosttools/ASubnetInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace {

std::string dotted(const int* octets) {
  return std::to_string(octets[3]) + '.' + std::to_string(octets[2]) + '.' +
         std::to_string(octets[1]) + '.' + std::to_string(octets[0]);
}

// The class library's StrToIntDef(text, 0): an optionally signed decimal number, else 0.
int toIntOrZero(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  // from_chars takes no leading '+', hence the skip; "-5" gives -5, while "12a" and "" give 0
  // because the whole text must be used.
  const auto [end, ec] = std::from_chars(first, last, value);
  return (ec == std::errc() && end == last && first != last) ? value : 0;
}

}  // namespace

TASubnetInfo::TASubnetInfo(QObject* owner, bool initFromLocal) : QObject(owner) {
  if (initFromLocal) InitFromLocalAddress();
}

TASubnetInfo::~TASubnetInfo() = default;

void TASubnetInfo::InitFromLocalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  // The address table: IPv4 addresses with their masks, in ascending order of address.
  std::vector<std::pair<uint32_t, uint32_t>> rows;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    // Both are turned to host order so that sort compares them as numbers and the shifts below
    // find the leftmost octet in the top byte.
    rows.emplace_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr),
                      ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  for (const auto& [address, mask] : rows) {
    for (int k = 0; k < 4; ++k) {
      addr_[k] = int((address >> (8 * k)) & 0xFF);
      mask_[k] = int((mask >> (8 * k)) & 0xFF);
    }
    // The first address whose leading octet is neither 0 nor 127 ends the search; with none, the
    // last row's values stay.
    if (addr_[3] > 0 && addr_[3] != 127) break;
  }
  for (int k = 0; k < 4; ++k) addr_[k] &= mask_[k];
  Recalc();
}

void TASubnetInfo::Recalc() {
  subnetAddress_ = dotted(addr_);
  subnetMask_ = dotted(mask_);
  int first[4], last[4];
  for (int k = 0; k < 4; ++k) {
    first[k] = addr_[k] & mask_[k];
    last[k] = (~mask_[k] | addr_[k]) & 255;
  }
  firstAddress_ = dotted(first);
  lastAddress_ = dotted(last);
  uint32_t m = 0;
  for (int k = 3; k >= 0; --k) m = (m << 8) | uint32_t(mask_[k] & 0xFF);
  subnetBits_ = 0;
  while (subnetBits_ < 32 && (m & (0x80000000u >> subnetBits_))) ++subnetBits_;

  addresses_.clear();
  // The list is cleared in every case and refilled only when AutoUpdate is set and the address is
  // neither loopback nor 0.x.x.x.
  if (addr_[3] == 127 || addr_[3] == 0 || !AutoUpdate) return;
  // Each octet runs from the address's own octet while it stays in the subnet and below 255.
  for (int i = addr_[3]; i < 255 && (i & mask_[3]) == (addr_[3] & mask_[3]); ++i)
    for (int j = addr_[2]; j < 255 && (j & mask_[2]) == (addr_[2] & mask_[2]); ++j)
      for (int k = addr_[1]; k < 255 && (k & mask_[1]) == (addr_[1] & mask_[1]); ++k)
        for (int l = addr_[0]; l < 255 && (l & mask_[0]) == (addr_[0] & mask_[0]); ++l) {
          if (addresses_.size() >= kMaxSubnetAddresses) return;
          const int octets[4] = {l, k, j, i};
          addresses_.push_back(dotted(octets));
        }
}

void TASubnetInfo::setOctet(int* octets, int index, int value) {
  // A value outside 0..255 is dropped, yet Recalc still runs.
  if (value >= 0 && value <= 255) octets[index] = value;
  Recalc();
}

void TASubnetInfo::SetSubnetBits(unsigned Value) {
  // Value 0 is its own case because a 32-bit shift by 32 is undefined; 20 gives 0xFFFFF000, that
  // is 255.255.240.0.
  const uint32_t m = Value >= 32 ? 0xFFFFFFFFu : Value == 0 ? 0u : ~0u << (32 - Value);
  for (int k = 0; k < 4; ++k) mask_[k] = int((m >> (8 * k)) & 0xFF);
  Recalc();
}

void TASubnetInfo::setDotted(int* octets, const std::string& current, const std::string& text) {
  // Matching the current text changes nothing and skips Recalc.
  if (text.empty() || text == current) return;
  std::string rest = text;
  // The first three octets each end at a "."; a missing or empty part stops the parsing with
  // the octets read so far and no recalculation.
  for (int k = 3; k >= 1; --k) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0) return;
    // A part that is no number becomes 0: "10.1.2.x" gives 10.1.2.0.
    octets[k] = toIntOrZero(rest.substr(0, dot));
    rest.erase(0, dot + 1);
  }
  if (rest.empty()) return;
  octets[0] = toIntOrZero(rest);
  Recalc();
}

void TASubnetInfo::SetSubnetAddress(const std::string& Text) {
  setDotted(addr_, subnetAddress_, Text);
}

void TASubnetInfo::SetSubnetMask(const std::string& Text) {
  setDotted(mask_, subnetMask_, Text);
}

void TASubnetInfo::SetFirstAddress(const std::string&) {}
