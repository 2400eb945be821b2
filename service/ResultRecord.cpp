/*
 * Packs one synchronization result into a fixed-size little-endian byte record, laid out by the
 * offsets of SyncResultLayout, and sends it as copy data to the panel window and the tray window.
 * Text fields are zero-padded and cut on a UTF-8 character boundary; integers are copied in native
 * order, which the asserts below pin to little-endian.
 */
#include "service/ResultRecord.h"

#include <bit>
#include <cstring>
#include <optional>

#include "platform/winmsg.h"

static_assert(std::endian::native == std::endian::little, "the record is little-endian");
static_assert(sizeof(double) == 8);

namespace kelvane {
namespace {

void PutInt32(uint8_t* At, int32_t Value) {
  std::memcpy(At, &Value, sizeof Value);
}

}  // namespace

// Size counts the terminating zero, so at most Size - 1 bytes of text are kept. For example, Size
// 5 and "abcé" (5 bytes, é = C3 A9): n starts at 4, Text[4] = A9 is a continuation byte, so n
// backs off to 3 and "abc" is stored.
void PutRecordText(uint8_t* Field, int Size, const std::string& Text) {
  std::memset(Field, 0, Size);
  size_t n = std::min(Text.size(), static_cast<size_t>(Size - 1));
  // Back off to the start of the character the cut falls into.
  if (n < Text.size())
    while (n > 0 && (static_cast<uint8_t>(Text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(Field, Text.data(), n);
}

SyncResultRecord MakeSyncResultRecord(const TKelvaneResultNotice& Notice) {
  namespace L = SyncResultLayout;
  // Value-initialized, so every byte that no field covers stays zero.
  SyncResultRecord r{};
  std::memcpy(r.data() + L::DateTime, &Notice.DateTime, sizeof Notice.DateTime);
  PutRecordText(r.data() + L::HostName, L::HostNameSize, Notice.HostName);
  PutRecordText(r.data() + L::HostAddr, L::HostAddrSize, Notice.HostAddr);
  PutInt32(r.data() + L::Mode, Notice.Mode);
  PutInt32(r.data() + L::ErrorCode, Notice.ErrorCode);
  PutRecordText(r.data() + L::ErrorText, L::ErrorTextSize, Notice.ErrorText);
  PutInt32(r.data() + L::Approximating, Notice.Approximating ? 1 : 0);
  PutInt32(r.data() + L::Diff, Saturate32(Notice.Diff));
  return r;
}

// Returns how many of the two windows took the record: 0 when neither exists, in which case no
// record is built. Each send waits at most Timeout.
int NotifyWindows(const TKelvaneResultNotice& Notice, std::chrono::milliseconds Timeout) {
  namespace wm = platform::winmsg;
  const std::optional<wm::Window> panel = wm::findWindow(PanelWindowClass);
  const std::optional<wm::Window> tray = wm::findWindow(TrayWindowClass);
  if (!panel && !tray) return 0;
  const SyncResultRecord record = MakeSyncResultRecord(Notice);
  int taken = 0;
  for (const std::optional<wm::Window>& w : {panel, tray})
    if (w && wm::sendCopyData(*w, 0, 0, record.data(), record.size(), nullptr, Timeout)) ++taken;
  return taken;
}

}  // namespace kelvane
