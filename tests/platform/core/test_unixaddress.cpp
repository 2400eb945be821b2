// Unix socket addresses in folders deeper than sockaddr_un holds: a stage below a long
// temporary folder puts the runtime folder there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/core/unix_socket_address.h"
#include "tests/harness/harness.h"

namespace {

// A listening socket at dir/name, and whether a client reaches it there.
bool listensAndConnects(const std::string& dir, const std::string& name) {
  platform::UnixSocketAddress at;
  if (!at.set(dir, name)) return false;
  const int server = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const bool bound = bind(server, reinterpret_cast<const sockaddr*>(&at.addr), at.len) == 0 &&
                     listen(server, 1) == 0;
  platform::UnixSocketAddress to;
  const int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const bool connected = bound && to.set(dir, name) &&
                         connect(client, reinterpret_cast<const sockaddr*>(&to.addr), to.len) == 0;
  close(client);
  close(server);
  return connected;
}

}  // namespace

TEST(UnixAddress, ShortAndLongFoldersAlikeReachTheSocketByItsName) {
  kvtest::Stage stage;
  const std::string shortDir = stage.dir() + "/s";
  std::string longDir = stage.dir();
  while (longDir.size() < 200) longDir += "/folder-of-some-length";
  for (const std::string& dir : {shortDir, longDir}) {
    SCOPED_TRACE(dir);
    std::filesystem::create_directories(dir);
    platform::UnixSocketAddress a;
    ASSERT_TRUE(a.set(dir, "x.sock"));
    EXPECT_EQ(a.dirFd >= 0, dir == longDir) << "only a long path goes through the folder";
    EXPECT_TRUE(listensAndConnects(dir, "x.sock"));
    // The socket is where its name says, whichever way it was reached.
    EXPECT_TRUE(std::filesystem::is_socket(dir + "/x.sock"));
  }
  platform::UnixSocketAddress missing;
  EXPECT_FALSE(missing.set(longDir + "/none", "x.sock"));
  EXPECT_FALSE(missing.set(shortDir, std::string(200, 'n')));
}
