#pragma once
// Runs this program again in a fresh process: a row measured there finds neither the pages
// nor the allocator's thresholds that the rows before it left, which moved some ratios from 10
// to 40 and more depending only on what ran first. The child inherits this process's processor.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvbench {

// What the child wrote on its standard output, in out; false when it could not be started or
// did not end with status 0.
inline bool RunFresh(const std::vector<std::string>& args, std::string& out) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  std::vector<char*> argv;
  argv.push_back(self);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(self, argv.data());
    _exit(127);
  }
  close(fds[1]);
  out.clear();
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace kvbench
