#pragma once
#include <cstdint>
#include <string>

namespace mail {

// The names one thread makes in one folder with one extension on one day: the stem (folder,
// day and thread) and a counter. A name is taken up from the last one made, not from the
// first: the k-th file of a series costs one call, not k. A name found taken (by another
// program, or a series of an earlier run whose thread had the same number) is passed over
// once and never tried again.
class FileNames {
 public:
  // A file of the next free name in folder, created exclusively; -1 (errno set) when none
  // can be made.
  int Create(const std::string& folder, const std::string& extension, std::string* name);
  // Gives the whole file from (in folder) the next free name, never replacing a file: a name
  // appears in the folder only once its file is whole. False (errno set) when it cannot.
  bool Place(const std::string& from, const std::string& folder, const std::string& extension,
             std::string* name);

 private:
  // The next name to try; Take marks it used (made or found taken).
  std::string Next(const std::string& folder, const std::string& extension);
  void Take() { ++last_; }

  std::string stem_, extension_;
  int64_t last_ = 0;
};

}  // namespace mail
