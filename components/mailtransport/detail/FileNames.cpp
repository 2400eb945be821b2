/*
 * Makes unique file names from a per-thread stem and a counter, and uses them either to create a
 * new empty file or to move a finished file into place without overwriting anything. Both loops
 * call Next, try the name and Take it whether it was free or found taken, so the counter only
 * moves forward.
 */
#include "components/mailtransport/detail/FileNames.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/clock/clock.h"
#include "platform/core/texttrim.h"

namespace mail {
namespace {

constexpr int64_t kFirstCounter = 100;
constexpr int kNameTries = 100000;

// Links from to name, never replacing name, on a file system that renames only over a file:
// the link is the name; from goes after it.
int LinkInstead(const std::string& from, const std::string& name) {
  if (link(from.c_str(), name.c_str()) != 0) return -1;
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::string FileNames::Next(const std::string& folder, const std::string& extension) {
  // Trailing slashes and leading dots are trimmed and put back once: folder "out//" with extension
  // "..eml" gives "out/" and ".eml".
  const std::string dir = platform::TrimRightChars(folder, "/") + "/";
  std::string ext(1, '.');
  ext += platform::TrimLeftChars(extension, ".");
  const long long day = static_cast<long long>(std::floor(platform::nowLocal()));
  const long long thread = static_cast<long long>(syscall(SYS_gettid));
  const std::string stem = dir + std::to_string(day) + std::to_string(thread);
  // A change of folder, day, thread or extension restarts the counter: last_ becomes 99, so the
  // first name of the new series ends in 100 before the extension.
  if (stem_ != stem || extension_ != ext) {
    stem_ = stem;
    extension_ = ext;
    last_ = kFirstCounter - 1;
  }
  return stem_ + std::to_string(last_ + 1) + extension_;
}

int FileNames::Create(const std::string& folder, const std::string& extension, std::string* name) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    *name = Next(folder, extension);
    const int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name that already exists is skipped; any other error ends the search at once.
    if (fd < 0 && errno != EEXIST) return -1;
    Take();
    if (fd >= 0) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool FileNames::Place(const std::string& from, const std::string& folder,
                      const std::string& extension, std::string* name) {
  bool linking = false;
  for (int tries = 0; tries < kNameTries; ++tries) {
    *name = Next(folder, extension);
    int r = linking ? LinkInstead(from, *name)
                    : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name->c_str(), RENAME_NOREPLACE);
    // A file system without the no-replace rename reports EINVAL or ENOSYS; this call then links
    // instead, for this and every later try.
    if (r != 0 && !linking && (errno == EINVAL || errno == ENOSYS)) {
      linking = true;
      r = LinkInstead(from, *name);
    }
    if (r != 0 && errno != EEXIST) return false;
    Take();
    if (r == 0) return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace mail
