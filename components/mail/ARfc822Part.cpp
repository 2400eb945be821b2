/*
 * Gives a part's display name and streams its bytes back from the message file, keeping the read
 * position in readPos_ between calls.
 */
#include "components/mail/ARfc822Part.h"

#include <unistd.h>

#include <algorithm>

std::string TARfc822Part::GetDisplayName() const {
  return displayName_.empty() ? std::string("TARfc822Part") : displayName_;
}

int TARfc822Part::ReadData(int Handle, char* Buffer, int Count) {
  if (!Buffer || Count <= 0) return 0;
  // A position of 0 or less means nothing has been read yet, so reading starts at startPos_.
  if (readPos_ <= 0) readPos_ = startPos_;
  if (lseek(Handle, readPos_, SEEK_SET) < 0) return -1;
  // For example, startPos_ 200, size_ 50 and readPos_ 230 leave 20 bytes, so a Count of 100 reads
  // at most 20.
  const int64_t left = startPos_ + size_ - readPos_;
  if (left <= 0) return 0;
  const int n =
      ReadFileBlock(Handle, Buffer, static_cast<int>(std::min<int64_t>(Count, left)), encrypted_);
  if (n > 0) readPos_ += n;
  return n;
}
