#include "components/mail/detail/FieldIndex.h"

#include <QString>

#include "platform/core/textfold.h"
#include "platform/core/texttrim.h"

namespace rfc822_detail {

namespace {

// A field's name as the comparison sees it: Unicode case folded, in UTF-8. An ASCII name
// folds byte by byte to the same, without Qt's tables (which stay in memory once read).
std::string FoldedName(const std::string& name) {
  if (platform::IsAsciiText(name)) return platform::AsciiFolded(name);
  return QString::fromUtf8(name).toCaseFolded().toUtf8().toStdString();
}

}  // namespace

std::string FieldIndex::Value(const std::string& name) {
  Sync();
  const std::string folded = FoldedName(name);
  const uint32_t at = index_.find(platform::TextHash::of(folded),
                                  [&](uint32_t item) { return names_[item] == folded; });
  if (at == platform::FlatIndex::kNone) return std::string();
  const std::string& line = fields_[at];
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : platform::TrimBlanks(line.substr(eq + 1));
}

void FieldIndex::Sync() {
  if (names_.size() > fields_.size()) {
    // The event took fields away: index them afresh.
    names_.clear();
    index_.clear();
  }
  while (names_.size() < fields_.size()) {
    const std::string& line = fields_[names_.size()];
    names_.push_back(FoldedName(platform::TrimBlanks(line.substr(0, line.find('=')))));
    const uint32_t item = uint32_t(names_.size() - 1);
    const std::string& folded = names_.back();
    index_.insert(platform::TextHash::of(folded), item,
                  [&](uint32_t other) { return names_[other] == folded; });
  }
}

}  // namespace rfc822_detail
