#pragma once
// Stand-ins for pppd and poff, put where the dial-up layer looks for them on a stage
// ($KELVANE_ROOT/usr/sbin/pppd, $KELVANE_ROOT/usr/bin/poff): pppd records its arguments and
// the password it reads from its passwordfd, exits with the status a peer file asks for
// ("# exit N"), or makes an interface with the peer file's address ("# address A",
// "# device D"), writes its pid file and stays in the background (a process named pppd)
// until poff ends it or its pid file goes. A test never meets the machine's own pppd.
// Beside them, the reaping of the stand-in daemons, which every test of dial-up needs.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"

namespace dialupfake {

inline const char* kPoff = R"(#!/bin/sh
for f in "$KELVANE_ROOT"/run/*.pid; do
  [ -f "$f" ] || continue
  pid=$(head -n 1 "$f")
  if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q " file $KELVANE_ROOT/etc/ppp/peers/$1 "; then
    kill "$pid"
    exit 0
  fi
done
exit 1
)";

inline const char* kPppd = R"(#!/bin/sh
peers="$KELVANE_ROOT/etc/ppp/peers"
run="$KELVANE_ROOT/run"
if [ -n "$FAKE_PPPD_DEVICE" ]; then
  trap 'rm -f "$run/$FAKE_PPPD_DEVICE.pid"; ip link del "$FAKE_PPPD_DEVICE" 2>/dev/null; exit 0' TERM
  # The daemon writes its own pid file (whole, by a rename), as pppd does.
  echo $$ > "$run/$FAKE_PPPD_DEVICE.pid.new" && mv "$run/$FAKE_PPPD_DEVICE.pid.new" "$run/$FAKE_PPPD_DEVICE.pid"
  # It goes with its stage, whatever the test did.
  while [ -f "$run/$FAKE_PPPD_DEVICE.pid" ]; do sleep 0.05; done
  exit 0
fi
name=""; pwfd=""; prev=""
for a in "$@"; do
  [ "$prev" = file ] && name="${a##*/}"
  [ "$prev" = passwordfd ] && pwfd="$a"
  prev="$a"
done
printf '%s\n' "$@" >> "$KELVANE_ROOT/pppd-args"
[ -n "$pwfd" ] && eval "cat <&$pwfd" > "$KELVANE_ROOT/pppd-password"
status=$(sed -n 's/^# exit //p' "$peers/$name")
[ -n "$status" ] && exit "$status"
addr=$(sed -n 's/^# address //p' "$peers/$name")
dev=$(sed -n 's/^# device //p' "$peers/$name")
dev=${dev:-ppp0}
# A dummy interface where the kernel has them, else one end of a veth pair.
ip link add "$dev" type dummy 2>/dev/null || ip link add "$dev" type veth peer name "${dev}p" || exit 1
[ -n "$addr" ] && ip addr add "$addr/32" dev "$dev"
ip link set "$dev" up
FAKE_PPPD_DEVICE="$dev" "$0" "$@" &
# Like pppd's updetach: back once the daemon runs with its pid file written.
while [ ! -f "$run/$dev.pid" ]; do sleep 0.01; done
exit 0
)";

// Puts the stand-ins (those asked for) into the stage, where the dial-up layer finds them.
class FakeTools {
 public:
  explicit FakeTools(kvtest::Stage& stage, bool pppd = true, bool poff = true) {
    if (pppd) stage.addStageProgram("usr/sbin", "pppd", kPppd);
    if (poff) stage.addStageProgram("usr/bin", "poff", kPoff);
  }
};

// A peer file in the stage's phone book.
inline void AddPeer(const std::string& root, const std::string& name, const std::string& lines) {
  std::string dir = root + "/etc";
  mkdir(dir.c_str(), 0755);
  dir += "/ppp";
  mkdir(dir.c_str(), 0755);
  dir += "/peers";
  mkdir(dir.c_str(), 0755);
  mkdir((root + "/run").c_str(), 0755);
  std::ofstream(dir + "/" + name) << lines;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in pppd detaches and stays behind, as the real one does; the test process takes
// it as its child, so that it is reaped there and leaves no zombie on a machine whose first
// process does not reap. Every test program that includes this header does so, once.
class ReapDaemons : public ::testing::Environment {
 public:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override {
    for (int i = 0; i < 200; ++i) {
      pid_t r = waitpid(-1, nullptr, WNOHANG);
      if (r < 0) return;  // no children left
      if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};
inline ::testing::Environment* const kReaper = ::testing::AddGlobalTestEnvironment(new ReapDaemons);

}  // namespace dialupfake
