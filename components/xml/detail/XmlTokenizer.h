#pragma once
// The reader's first pass: the document's lines cut into tokens, each a whole tag (with its
// brackets: an element's start or end, a comment, a processing instruction, CDATA, the
// document type with its internal subset) or the text between two tags. A token may run
// over several lines; a quoted value hides the brackets inside it.
#include <cstddef>
#include <functional>
#include <string>

namespace xml_detail {

class TXmlTokenizer {
 public:
  using TSink = std::function<void(const std::string&)>;
  TXmlTokenizer(TSink onTag, TSink onData) : onTag_(std::move(onTag)), onData_(std::move(onData)) {}

  // Reads one line of the document; the lines come in order.
  void Line(const std::string& line);

 private:
  enum class TState {
    Outside,
    Tag,
    EndTag,
    Content,
    Doctype,
    InternalSubset,
    Comment,
    Instruction,
    CData
  };
  // Each state reads from position i of the line and returns where the next step begins.
  std::size_t Outside(const std::string& line, std::size_t i);
  std::size_t Tag(const std::string& line, std::size_t i);
  std::size_t EndTag(const std::string& line, std::size_t i);
  std::size_t Content(const std::string& line, std::size_t i);
  std::size_t Doctype(const std::string& line, std::size_t i);
  // A comment, an instruction or CDATA: open until its end mark outside quotes.
  std::size_t UntilMark(const std::string& line, std::size_t i, const char* mark);
  // A character that does not end its token.
  std::size_t Tail(const std::string& line, std::size_t i);
  std::size_t Begin(const char* opening, std::size_t length, TState next, std::size_t i);
  void Emit(const std::string& end, TState next);

  TSink onTag_, onData_;
  TState state_ = TState::Outside;
  bool inQuote_ = false;
  std::string token_, text_;
};

}  // namespace xml_detail
