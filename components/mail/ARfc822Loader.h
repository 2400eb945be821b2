#pragma once
// Reading a message file into a TARfc822Message: the header (with the optional repair of a
// header split by a stray empty line), the body structure (the MIME multipart scan and the
// uuencoded and BinHex blocks of a plain body), the preloaded bodies, recipients and trace
// entries. The body stays in the file; only blocks, the current lines and the header are
// held in memory, and NUL bytes are kept, so every offset matches the file.
//
// A loader lives for one call of the message; what must outlast it (the scans' memory of a
// block left open at the end of the file) stays in the message.
#include <string>

class TARfc822Message;
class TARfc822Part;

class TARfc822Loader {
 public:
  explicit TARfc822Loader(TARfc822Message& Message) : m_(Message) {}

  // Loads from the message's open file, else from Handle. Always true.
  bool LoadFromHandle(int Handle);
  // Adds the parts of a multipart body from the file position on; answers how many.
  int ParseMimeParts(int Handle, const std::string& Boundary, int ParentId);
  // Adds the uuencoded or BinHex block that starts at the file position, if it ends.
  bool ScanUuencode(int Handle, int Id, int ParentId);
  bool ScanBinHex(int Handle, int Id, int ParentId);

 private:
  void Progress(int Percent);
  void ProgressAt(int Handle);
  void ReadHeader(int Handle);
  // Reads the next header block, up to its empty line (the file is left after it). A later
  // (repair) pass reads at most a limit and gives up at the end of the file (false, the file
  // left where the block began); the first takes a file without an empty line as header
  // (*WholeFile).
  bool ReadHeaderBlock(int Handle, bool Later, std::string& Block, bool* WholeFile);
  // A line inside a part's body that begins an uuencoded or BinHex attachment, scanned as a
  // part of its own; false, the file where it was, when it is none.
  bool ScanEmbedded(int Handle, const std::string& Line, int64_t LineOffset, TARfc822Part* Part);
  void ScanPlainBody(int Handle, TARfc822Part* root);
  void PreloadBodies(int Handle);
  std::string DecodePart(int Handle, TARfc822Part* part);
  int ParseMimeLevel(int Handle, const std::string& Boundary, int ParentId, int Depth);

  TARfc822Message& m_;
};
