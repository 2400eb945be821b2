#pragma once
// One internet message (RFC 822 with the MIME extensions): header fields, originator,
// recipients, trace entries, date, identifier, envelope, the structure of its body as part
// records pointing into the message file, and the decoded plain-text and HTML bodies. It
// loads a message file at once or deferred by a timer (on the event loop of the thread that
// created it), writes its header fields from its properties whenever Header is read, and
// saves a message file.
//
// Loading reads untrusted files: every scan is bounded by the file, a header repair reads at
// most a little over 32 KiB ahead, and multipart nesting deeper than MaxMimeDepth is taken
// as plain lines. Saving never lets a value open a header field of its own: a line break in
// a value continues the field on an indented line.
//
// Failures: a file that cannot be opened or saved answers false and fires OnFileError (errno
// set); nothing is thrown.
#include <functional>
#include <memory>
#include <string>

#include "components/mail/ARfc822Address.h"
#include "components/mail/ARfc822Content.h"
#include "components/mail/ARfc822DateTime.h"
#include "components/mail/ARfc822Header.h"
#include "components/mail/ARfc822OrigAddress.h"
#include "components/mail/ARfc822Part.h"
#include "components/mail/ARfc822PartList.h"
#include "components/mail/ARfc822Recipients.h"
#include "components/mail/ARfc822Route.h"
#include "components/mail/ARfc822RouteList.h"

class QTimer;

class TARfc822Message {
 public:
  using TNotifyEvent = std::function<void(TARfc822Message* Sender)>;
  using TProgressEvent = std::function<void(TARfc822Message* Sender, int Percent)>;

  // Multipart parts nested deeper than this are read as body lines of their parent.
  static constexpr int MaxMimeDepth = 32;

  TARfc822Message();
  ~TARfc822Message();
  TARfc822Message(const TARfc822Message&) = delete;
  TARfc822Message& operator=(const TARfc822Message&) = delete;

  // ---- properties
  bool AsyncLoad() const { return asyncLoad_; }
  void SetAsyncLoad(bool v) { asyncLoad_ = v; }
  // Joins a header that a stray empty line split in two.
  bool AutoRepairHeader() const { return autoRepairHeader_; }
  void SetAutoRepairHeader(bool v) { autoRepairHeader_ = v; }
  // SaveToFile keeps the "Bcc" field; without it the saved message does not show it.
  bool BccMode() const { return bccMode_; }
  void SetBccMode(bool v) { bccMode_ = v; }
  // Decodes the first plain-text and HTML parts into Body and HtmlBody when loading.
  bool PreLoad() const { return preLoad_; }
  void SetPreLoad(bool v) { preLoad_ = v; }
  TARfc822OrigAddress& Originator() { return originator_; }
  // Copies Alias, Domain, FullName and Comment of the given originator.
  void SetOriginator(const TARfc822OrigAddress& v);
  TARfc822Recipients& Recipients() { return recipients_; }
  TARfc822PartList& BodyStructure() { return bodyStructure_; }
  TARfc822RouteList& RouteList() { return routeList_; }
  const std::string& MimeVersion() const { return mimeVersion_; }
  void SetMimeVersion(const std::string& v) { mimeVersion_ = v; }
  // The "Subject" field without tabs and line breaks, encoded words decoded.
  std::string Subject() const;
  // Stores the text as one encoded word when it needs one; empty removes the field.
  void SetSubject(const std::string& v);
  const std::string& EnvelopeFrom() const { return envelopeFrom_; }
  void SetEnvelopeFrom(const std::string& v) { envelopeFrom_ = v; }
  const std::string& MessageId() const { return messageId_; }
  void SetMessageId(const std::string& v) { messageId_ = v; }
  TARfc822DateTime& Date() { return date_; }
  // Builds the header fields from the properties first.
  TARfc822Header& Header();
  void SetHeader(const TARfc822Header& v) { header_.Assign(v); }
  TStrings& EnvelopeTo() { return envelopeTo_; }
  TStrings& Body() { return body_; }
  TStrings& HtmlBody() { return htmlBody_; }
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int v) { maxLineLength_ = v; }
  int BodyPartIndex() const { return bodyPartIndex_; }
  int HtmlPartIndex() const { return htmlPartIndex_; }
  // Size of the loaded file in bytes.
  int64_t Size() const { return size_; }
  // The message file the body structure refers to.
  const std::string& FileName() const { return fileName_; }
  // The open message file; -1 when none.
  int FileHandle() const { return fileHandle_; }

  // ---- events
  TNotifyEvent OnFileLoaded, OnFileSaved, OnFileError;
  TProgressEvent OnProgress;

  // ---- operations
  void Clear();
  // Writes the header fields from the properties.
  void BuildHeader();
  // A body written in code that is not plain 7-bit text of short lines.
  bool BodyNeedsEncoding() const;
  // Opens the file and loads it (after the next timer tick with AsyncLoad). False, with
  // OnFileError, when it cannot be opened or (loaded at once) read whole; a deferred load
  // that cannot read it whole fires OnFileError instead of OnFileLoaded. A message that was
  // not read whole is cleared, never kept in part. A load at once leaves the file open for ReadData
  // until CloseFile or the next load; a deferred load closes it when done.
  bool LoadFromFile(const std::string& FileName);
  void CloseFile();
  // Stops a running load and its scans at their next check.
  void Abort() { abort_ = true; }
  // Writes the header, an empty line and the body: the loaded file's body when a file is
  // open, else the lines of Body. The file is created with mode 0600 and never through a
  // symbolic link. OnFileSaved or OnFileError; false on failure.
  [[nodiscard]] bool SaveToFile(const std::string& FileName);
  // Writes the same to an open file at its current position; no event. False on failure.
  [[nodiscard]] bool SaveToHandle(int Handle);
  // The header block as SaveToFile writes it (each field ended by CR LF, no empty line).
  std::string HeaderText();

  // Loads from the stored file handle, else from Handle. False (errno set, the message
  // cleared) when a read of the file failed.
  bool LoadFromHandle(int Handle = -1);
  // The deferred load.
  void LoadTimer();
  int ParseMimeParts(int Handle, const std::string& Boundary, int ParentId);
  bool ScanUuencode(int Handle, int Id, int ParentId);
  bool ScanBinHex(int Handle, int Id, int ParentId);

 private:
  // The file reader fills the properties from a file.
  friend class TARfc822Loader;

  std::string mboxLine_;    // an mbox file's "From " line, written back before the header
  std::string dateAtLoad_;  // the date of a file loaded without one, while unchanged
  // Where a uuencoded or BinHex block began that ran to the end of the file unclosed; -1 none.
  int64_t uuencodeOpenFrom_ = -1, binHexOpenFrom_ = -1;
  std::string messageId_;
  std::string fileName_;
  std::string mimeVersion_;
  std::string envelopeFrom_;
  bool asyncLoad_ = false;
  bool closeAfterLoad_ = false;
  bool abort_ = false;
  bool autoRepairHeader_ = false;
  bool scrambled_ = false;
  bool bccMode_ = false;
  bool preLoad_ = true;
  int maxLineLength_ = 90;
  int64_t size_ = 0;
  int fileHandle_ = -1;
  int bodyPartIndex_ = -1;
  int htmlPartIndex_ = -1;
  std::unique_ptr<QTimer> loadTimer_;
  TStrings body_, htmlBody_, envelopeTo_;
  TARfc822DateTime date_;
  TARfc822OrigAddress originator_;
  TARfc822Recipients recipients_;
  TARfc822Header header_;
  TARfc822RouteList routeList_;
  TARfc822PartList bodyStructure_;
};
