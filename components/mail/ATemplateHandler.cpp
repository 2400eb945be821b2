#include "components/mail/ATemplateHandler.h"

#include <QString>
#include <cstdio>

#include "platform/files.h"
#include "platform/flatindex.h"
#include "platform/texttrim.h"

namespace {

constexpr char kOpen[] = "<%%";
constexpr char kClose[] = "%%>";
constexpr size_t kMarkLength = 3;
constexpr size_t kReadPiece = 4095;

bool SameName(const std::string& a, const std::string& b) {
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// A field's name as the comparison sees it: Unicode case folded, in UTF-8.
std::string FoldedName(const std::string& name) {
  return QString::fromUtf8(name).toCaseFolded().toUtf8().toStdString();
}

uint32_t HashOf(const std::string& folded) {
  platform::TextHash h;
  for (char c : folded) h.add(static_cast<unsigned char>(c));
  return h.value();
}

// The fields by folded name, the first of each name, so that a template of many
// placeholders over many fields costs their sum, not their product. Fields the event adds
// while the template is converted are taken in as they come.
class FieldIndex {
 public:
  explicit FieldIndex(const std::vector<std::string>& fields) : fields_(fields) {}

  // The value of the first field of the (trimmed) name, trimmed; empty when there is none.
  std::string Value(const std::string& name) {
    Sync();
    const std::string folded = FoldedName(name);
    const uint32_t at =
        index_.find(HashOf(folded), [&](uint32_t item) { return names_[item] == folded; });
    if (at == platform::FlatIndex::kNone) return std::string();
    const std::string& line = fields_[at];
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : platform::TrimBlanks(line.substr(eq + 1));
  }

 private:
  void Sync() {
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
      index_.insert(HashOf(folded), item, [&](uint32_t other) { return names_[other] == folded; });
    }
  }

  const std::vector<std::string>& fields_;
  std::vector<std::string> names_;  // folded, one for each field indexed so far
  platform::FlatIndex index_;
};

}  // namespace

const std::string& TATemplateHandler::GetText() {
  if (modified_) Convert();
  return text_;
}

void TATemplateHandler::Convert() {
  // Values go in once, as they are: a host name or an error text from a peer is never read
  // as template text, so no value can make the text grow beyond the sum of its parts.
  std::string out;
  out.reserve(template_.size());
  FieldIndex fields(fields_);
  size_t from = 0;
  for (int replacements = 0; replacements < MaxReplacements; ++replacements) {
    const size_t pos = template_.find(kOpen, from);
    if (pos == std::string::npos) break;
    // A placeholder that does not close within its greatest length ends the conversion:
    // the rest of the text stays as it is.
    const size_t end = template_.substr(pos, MaxPlaceholder).find(kClose);
    if (end == std::string::npos) break;
    const std::string name =
        end > kMarkLength
            ? platform::TrimBlanks(template_.substr(pos + kMarkLength, end - kMarkLength))
            : std::string();
    std::string value = fields.Value(name);
    if (value.empty() && OnGetValue) OnGetValue(this, name, value);
    out.append(template_, from, pos - from);
    out += value;
    from = pos + end + kMarkLength;
  }
  out.append(template_, from, std::string::npos);
  text_ = std::move(out);
  modified_ = false;
}

std::string TATemplateHandler::GetField(const std::string& Name) const {
  const std::string wanted = platform::TrimBlanks(Name);
  for (const std::string& line : fields_) {
    const size_t eq = line.find('=');
    const std::string name = platform::TrimBlanks(line.substr(0, eq));
    if (!SameName(name, wanted)) continue;
    return eq == std::string::npos ? std::string() : platform::TrimBlanks(line.substr(eq + 1));
  }
  return std::string();
}

bool TATemplateHandler::LoadFromFile(const std::string& FileName) {
  template_.clear();
  std::FILE* f = std::fopen(FileName.c_str(), "rbe");
  if (!f) return false;
  char piece[kReadPiece];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
    // A zero byte has no place in a mail's text: it alone is left out.
    for (size_t k = 0; k < n; ++k)
      if (piece[k] != '\0') template_ += piece[k];
  }
  const bool failed = std::ferror(f) != 0;  // a folder opens but does not read
  std::fclose(f);
  if (failed) {
    template_.clear();
    return false;
  }
  modified_ = true;
  return true;
}

bool TATemplateHandler::SaveToFile(const std::string& FileName) {
  return platform::writeFileAtomic(FileName, GetText());
}

void TATemplateHandler::AddField(const std::string& Name, const std::string& Value) {
  fields_.push_back(platform::TrimBlanks(Name) + "=" + platform::TrimBlanks(Value));
  modified_ = true;
}
