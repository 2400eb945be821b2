#include "components/mail/ATemplateHandler.h"

#include <QString>
#include <cstdio>

#include "components/mail/detail/FieldIndex.h"
#include "platform/core/textfold.h"
#include "platform/core/texttrim.h"
#include "platform/files/files.h"
#include "platform/flatindex/flatindex.h"

using rfc822_detail::FieldIndex;

namespace {

constexpr char kOpen[] = "<%%";
constexpr char kClose[] = "%%>";
constexpr size_t kMarkLength = 3;
constexpr size_t kReadPiece = 4095;

// Names equal by Unicode's case folding; two ASCII names are compared byte by byte, to the
// same result, without Qt's tables.
bool SameName(const std::string& a, const std::string& b) {
  if (platform::IsAsciiText(a) && platform::IsAsciiText(b)) return platform::SameAsciiFolded(a, b);
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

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
