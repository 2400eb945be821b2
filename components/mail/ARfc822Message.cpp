#include "components/mail/ARfc822Message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>

#include "components/mail/AQuotedPrintable.h"
#include "components/mail/ARfc822Loader.h"
#include "platform/files/files.h"

namespace {

// A header line as it may go into a file: every line break inside it continues the field
// on an indented line (a value can never start a field of its own or end the header), empty
// and blank continuation lines are dropped, and NUL bytes go.
std::string SafeHeaderLine(const std::string& line) {
  std::string out;
  size_t i = 0;
  bool first = true;
  while (i <= line.size()) {
    size_t end = line.find_first_of("\r\n", i);
    if (end == std::string::npos) end = line.size();
    std::string piece = RemoveChars(line.substr(i, end - i), std::string(1, '\0'));
    // Every line keeps within 78 characters where a blank allows, never near 998.
    if (first) {
      out = FoldHeaderLine(piece);
      first = false;
    } else if (!platform::TrimBlanks(piece).empty()) {
      out += "\r\n";
      if (piece[0] != ' ' && piece[0] != '\t') out += ' ';
      out += FoldHeaderLine(piece);
    }
    if (end >= line.size()) break;
    i = end + 1;
    if (line[end] == '\r' && i < line.size() && line[i] == '\n') ++i;
  }
  return out;
}

}  // namespace

TARfc822Message::TARfc822Message() : recipients_(this), routeList_(this), bodyStructure_(this) {
  loadTimer_ = std::make_unique<QTimer>();
  loadTimer_->setInterval(100);
  QObject::connect(loadTimer_.get(), &QTimer::timeout, [this] { LoadTimer(); });
  Clear();
}

TARfc822Message::~TARfc822Message() {
  loadTimer_->stop();
  CloseFile();
}

void TARfc822Message::Clear() {
  date_ = TARfc822DateTime();
  originator_.SetAlias(std::string());
  originator_.SetDomain(std::string());
  originator_.SetComment(std::string());
  originator_.SetFullName(std::string());
  recipients_.Clear();
  routeList_.Clear();
  bodyStructure_.Clear();
  header_.Clear();
  body_.clear();
  htmlBody_.clear();
  envelopeTo_.clear();
  mimeVersion_ = "1.0";
  messageId_.clear();
  envelopeFrom_.clear();
  mboxLine_.clear();
  dateAtLoad_.clear();
  uuencodeOpenFrom_ = binHexOpenFrom_ = -1;
  bodyPartIndex_ = -1;
  htmlPartIndex_ = -1;
}

void TARfc822Message::SetOriginator(const TARfc822OrigAddress& v) {
  originator_.SetAlias(v.Alias());
  originator_.SetDomain(v.Domain());
  originator_.SetFullName(v.FullName());
  originator_.SetComment(v.Comment());
}

std::string TARfc822Message::Subject() const {
  return DecodeWords(RemoveChars(header_.ValuesByName("Subject"), "\t\r\n"));
}

void TARfc822Message::SetSubject(const std::string& v) {
  // The first word shares its line with "Subject: ".
  header_.SetValuesByName("Subject", UnstructuredValue(v, sizeof "Subject: " - 1));
}

TARfc822Header& TARfc822Message::Header() {
  BuildHeader();
  return header_;
}

bool TARfc822Message::BodyNeedsEncoding() const {
  if (bodyStructure_.Count() != 0 || fileHandle_ >= 0) return false;
  for (const std::string& line : body_) {
    if (line.size() > 998) return true;
    for (unsigned char c : line)
      if (c >= 0x80 || (c < 0x20 && c != '\t')) return true;
  }
  return false;
}

void TARfc822Message::BuildHeader() {
  if (dateAtLoad_.empty() || date_.Rfc822Date() != dateAtLoad_)
    header_.SetValuesByName("Date", date_.Rfc822Date());
  header_.SetValuesByName("From", originator_.EncodedAddress());
  header_.SetValuesByName("X-Envelope-From", envelopeFrom_);
  header_.DeleteField("X-Envelope-To");
  for (const std::string& line : envelopeTo_) header_.AddField("X-Envelope-To", line);

  static constexpr struct {
    TARfc822AddressType type;
    const char* name;
  } kFields[] = {{atTo, "To"}, {atCc, "Cc"}, {atBcc, "Bcc"}};
  for (const auto& field : kFields) {
    std::string value;
    for (int i = 0; i < recipients_.Count(); ++i) {
      TARfc822RecipAddress* r = recipients_.Items(i);
      if (r->Type() != field.type) continue;
      if (!value.empty()) value += ", ";
      value += r->EncodedAddress();
    }
    header_.SetValuesByName(field.name, value);
  }

  if (mimeVersion_.empty()) mimeVersion_ = "1.0";
  header_.SetValuesByName("Mime-Version", mimeVersion_);
  header_.SetValuesByName("Message-Id", messageId_);

  for (int i = 0; i < routeList_.Count(); ++i) {
    TARfc822Route* route = routeList_.Items(i);
    if (route->Index() < 0) header_.InsertField(i, "Received", route->ReceivedText(true));
    route->SetIndex(i);
  }

  auto isMultipart = [](const std::string& s) { return s.compare(0, 10, "multipart/") == 0; };
  if (bodyStructure_.Count() == 0 && fileHandle_ < 0) {
    // A body written in code is the system's text: UTF-8 (or, when it is none, Latin-1)
    // declared as such, so that readers do not take its 8-bit bytes for ASCII.
    // It goes as quoted-printable when it has 8-bit bytes or a line too long for SMTP, so
    // that every server takes it.
    bool eightBit = false, utf8 = true;
    for (const std::string& line : body_) {
      for (unsigned char c : line) eightBit |= c >= 0x80;
      utf8 &= IsUtf8Text(line);
    }
    if (eightBit) {
      const std::string charset = utf8 ? "utf-8" : "iso-8859-1";
      header_.SetValuesByName("Content-Type", "text/plain; charset=" + charset);
    }
    if (BodyNeedsEncoding())
      header_.SetValuesByName("Content-Transfer-Encoding", "quoted-printable");
  } else if (bodyStructure_.Count() == 1) {
    const TARfc822Content& c = bodyStructure_.Items(0)->Content();
    if (c.Encoding() != "7bit" || c.Content() != "text/plain") {
      header_.SetValuesByName("Content-Type", c.Content());
      if (!isMultipart(c.Content()))
        header_.SetValuesByName("Content-Transfer-Encoding", c.Encoding());
    }
  } else if (bodyStructure_.Count() > 1) {
    if (!isMultipart(header_.ValuesByName("Content-Type"))) {
      const TARfc822Content& c = bodyStructure_.Items(0)->Content();
      header_.SetValuesByName("Content-Type", c.Content());
      if (!isMultipart(c.Content()))
        header_.SetValuesByName("Content-Transfer-Encoding", c.Encoding());
    }
  }
  header_.ReorderFields();
}

bool TARfc822Message::LoadFromFile(const std::string& FileName) {
  loadTimer_->stop();
  CloseFile();
  const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (OnFileError) OnFileError(this);
    return false;
  }
  fileName_ = FileName;
  fileHandle_ = fd;
  closeAfterLoad_ = true;
  if (asyncLoad_) {
    loadTimer_->start();
    return true;
  }
  const bool loaded = LoadFromHandle();
  abort_ = false;
  if (!loaded) {
    const int error = errno;
    CloseFile();
    errno = error;
    if (OnFileError) OnFileError(this);
  }
  return loaded;
}

void TARfc822Message::CloseFile() {
  if (fileHandle_ >= 0) close(fileHandle_);
  fileHandle_ = -1;
  closeAfterLoad_ = false;
}

void TARfc822Message::LoadTimer() {
  loadTimer_->stop();
  const bool loaded = LoadFromHandle();
  const int error = errno;
  if (fileHandle_ >= 0 && (closeAfterLoad_ || !loaded)) CloseFile();
  errno = error;
  if (!abort_ && loaded && OnFileLoaded) OnFileLoaded(this);
  if (!abort_ && !loaded && OnFileError) OnFileError(this);
  abort_ = false;
}

bool TARfc822Message::LoadFromHandle(int Handle) {
  return TARfc822Loader(*this).LoadFromHandle(Handle);
}

int TARfc822Message::ParseMimeParts(int Handle, const std::string& Boundary, int ParentId) {
  return TARfc822Loader(*this).ParseMimeParts(Handle, Boundary, ParentId);
}

bool TARfc822Message::ScanUuencode(int Handle, int Id, int ParentId) {
  return TARfc822Loader(*this).ScanUuencode(Handle, Id, ParentId);
}

bool TARfc822Message::ScanBinHex(int Handle, int Id, int ParentId) {
  return TARfc822Loader(*this).ScanBinHex(Handle, Id, ParentId);
}

std::string TARfc822Message::HeaderText() {
  BuildHeader();
  std::string text;
  for (const std::string& line : header_.Lines()) {
    const size_t colon = line.find(':');
    // A line without a field name is no header field; it would end the header early.
    if (colon == std::string::npos || platform::TrimBlanks(line.substr(0, colon)).empty()) continue;
    if (!bccMode_ && SameText(platform::TrimBlanks(line.substr(0, colon)), "Bcc")) continue;
    text += SafeHeaderLine(line) + "\r\n";
  }
  return text;
}

bool TARfc822Message::SaveToHandle(int Handle) {
  const std::string head =
      (mboxLine_.empty() ? std::string() : mboxLine_ + "\r\n") + HeaderText() + "\r\n";
  bool ok = Handle >= 0 && platform::writeAll(Handle, head.data(), head.size());
  TARfc822Part* root = bodyStructure_.Items(0);
  if (ok && fileHandle_ >= 0 && root) {
    // The body as it stands in the loaded file, unscrambled.
    if (lseek(fileHandle_, root->StartPos(), SEEK_SET) < 0) ok = false;
    char buffer[4096];
    for (int n; ok && (n = ReadFileBlock(fileHandle_, buffer, sizeof buffer, scrambled_)) != 0;)
      ok = n > 0 && platform::writeAll(Handle, buffer, static_cast<size_t>(n));
  } else if (ok && BodyNeedsEncoding()) {
    std::string text;
    for (const std::string& line : body_) text += line + "\r\n";
    const std::string encoded = EncodeQuotedPrintable(text);
    ok = platform::writeAll(Handle, encoded.data(), encoded.size());
  } else if (ok) {
    for (const std::string& line : body_) {
      const std::string l = line + "\r\n";
      if (!(ok = platform::writeAll(Handle, l.data(), l.size()))) break;
    }
  }
  return ok;
}

bool TARfc822Message::SaveToFile(const std::string& FileName) {
  // The message goes into a new file beside the target that is renamed over it once
  // complete: the body may be copied from the very file being replaced (a message saved
  // where it was loaded from), which must stay whole until then; and a failed save leaves
  // the old file as it was.
  bool ok = false;
  struct stat st {};
  const bool exists = lstat(FileName.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    errno = ELOOP;  // never written through a link
  } else {
    ok = platform::writeFileAtomic(
        FileName,
        [&](int fd) {
          // The file keeps its owner where this process may give it (root may); otherwise
          // it becomes the saver's, as any file written anew, and the save goes on.
          if (exists) (void)!fchown(fd, st.st_uid, st.st_gid);
          return SaveToHandle(fd);
        },
        exists ? (st.st_mode & 07777) : 0600);
  }
  if (ok) {
    if (OnFileSaved) OnFileSaved(this);
  } else if (OnFileError) {
    OnFileError(this);
  }
  return ok;
}
