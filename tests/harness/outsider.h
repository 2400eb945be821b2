#pragma once
// This process as a user outside the group kelvane sees one folder of the machine's: the
// folder is refused to it, as the installed 2770 root:kelvane folder is to a non-member. The
// folder's rights are taken away; run as root, the process also puts its right to pass over
// file modes out of use (it stays permitted and comes back at the end, so the stage can be
// removed). Everything is put back when the object goes.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace kvtest {

class Outsider {
 public:
  explicit Outsider(std::string folder) : folder_(std::move(folder)) {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) return;
    mode_ = st.st_mode & 07777;
    changed_ = ::chmod(folder_.c_str(), 0) == 0;
    ok_ = changed_ && (::geteuid() != 0 || dacOverride(false));
  }
  ~Outsider() {
    if (::geteuid() == 0) dacOverride(true);
    // A folder left without its rights fails the stage's removal, which says so.
    if (changed_) static_cast<void>(::chmod(folder_.c_str(), mode_));
  }
  Outsider(const Outsider&) = delete;
  Outsider& operator=(const Outsider&) = delete;

  // Whether the folder is refused to this process now.
  bool ok() const { return ok_; }

 private:
  // Puts the rights to read, write and search whatever the modes say into use or out of it.
  static bool dacOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      const unsigned bit = 1u << (cap % 32);
      if (on)
        data[cap / 32].effective |= data[cap / 32].permitted & bit;
      else
        data[cap / 32].effective &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  std::string folder_;
  mode_t mode_ = 0;
  bool changed_ = false;
  bool ok_ = false;
};

}  // namespace kvtest
