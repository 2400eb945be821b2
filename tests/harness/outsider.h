#pragma once
// This process as a user outside the group kelvane sees one folder of the machine's: the
// folder is refused to it, as the installed 2770 root:kelvane folder is to a non-member. Run
// as root, the folder goes to another owner and group with that mode and the process puts its
// right to pass over file modes out of use (it stays permitted and comes back at the end, so
// the stage can be removed); run as an ordinary user, the folder's own rights are taken away.
// Everything is put back when the object goes.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace kvtest {

class Outsider {
 public:
  explicit Outsider(std::string folder) : folder_(std::move(folder)) {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) return;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    if (::geteuid() == 0) {
      if (::chown(folder_.c_str(), 65534, 65534) != 0 || ::chmod(folder_.c_str(), 02770) != 0)
        return;
      changed_ = true;
      ok_ = dacOverride(false);
    } else {
      changed_ = ::chmod(folder_.c_str(), 0) == 0;
      ok_ = changed_;
    }
  }
  ~Outsider() {
    if (::geteuid() == 0) dacOverride(true);
    if (!changed_) return;
    if (::geteuid() == 0 && ::chown(folder_.c_str(), uid_, gid_) != 0) return;
    if (::chmod(folder_.c_str(), mode_) != 0) return;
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
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool changed_ = false;
  bool ok_ = false;
};

}  // namespace kvtest
