#pragma once
#include <string>

namespace platform::winmsg {

// CreateMutex(nullptr, FALSE, name): opens the named mutex, creating it when no process
// holds it. Names live in the caller's user's namespace, like a session's: a folder no other
// user can write, the login session's own runtime folder ($XDG_RUNTIME_DIR/kelvane), or else
// the user's folder in the runtime folder's "mutex", which root takes back from whoever made
// it first; "\" and "/" are plain characters of a name. The system releases it when the
// process ends, however it ends.
class NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();  // CloseHandle
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // False when it could not be opened or created (error() says why: an errno value).
  bool isValid() const { return fd_ >= 0; }
  // GetLastError() == ERROR_ALREADY_EXISTS after the create: another process holds it.
  bool alreadyExisted() const { return alreadyExisted_; }
  int error() const { return error_; }
  // Why it could not be opened or created, naming the file or folder, the cause and, where
  // another user's file is in the way, whose it is and what frees it ("cannot make
  // /run/kelvane/mutex: Permission denied (...)"); empty when it was.
  const std::string& errorText() const { return errorText_; }
  void close();

 private:
  int fd_ = -1;
  bool alreadyExisted_ = false;
  int error_ = 0;
  std::string errorText_;
};

}  // namespace platform::winmsg
