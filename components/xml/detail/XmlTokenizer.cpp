/*
 * Feeds each line through a state machine, one character step at a time: Line hands the line to
 * the handler for state_, and each handler returns where to continue. state_, inQuote_, token_ and
 * text_ carry over between calls, so a token or a quote can run across lines, which are joined
 * with nothing between them. Begin opens a token and Emit closes it and passes it to onTag_. Text
 * after a start tag goes to onData_.
 */
#include "components/xml/detail/XmlTokenizer.h"

#include <cstring>

#include "components/xml/detail/XmlText.h"

namespace xml_detail {

void TXmlTokenizer::Line(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size()) {
    switch (state_) {
      case TState::Outside:
        i = Outside(line, i);
        break;
      case TState::Tag:
        i = Tag(line, i);
        break;
      case TState::EndTag:
        i = EndTag(line, i);
        break;
      case TState::Content:
        i = Content(line, i);
        break;
      case TState::Doctype:
        i = Doctype(line, i);
        break;
      case TState::InternalSubset:
        // A ']' outside quotes ends the internal subset, and Tail still keeps the ']' in the
        // token.
        if (!inQuote_ && line[i] == ']') state_ = TState::Doctype;
        i = Tail(line, i);
        break;
      case TState::Comment:
        i = UntilMark(line, i, "->");
        break;
      case TState::Instruction:
        i = UntilMark(line, i, "?>");
        break;
      case TState::CData:
        i = UntilMark(line, i, "]]>");
        break;
    }
  }
}

std::size_t TXmlTokenizer::Begin(const char* opening, std::size_t length, TState next,
                                 std::size_t i) {
  // Replaces whatever token_ held; the opening stays in the token and i moves past it.
  token_ = opening;
  state_ = next;
  return i + length;
}

void TXmlTokenizer::Emit(const std::string& end, TState next) {
  token_ += end;
  onTag_(token_);
  state_ = next;
}

std::size_t TXmlTokenizer::Outside(const std::string& line, std::size_t i) {
  // Characters between tags outside any content, such as those after a '/>' or a comment, are
  // dropped.
  if (line[i] != '<') return i + 1;
  text_.clear();
  const std::size_t rest = line.size() - i;
  // DOCTYPE and CDATA are matched without regard to case; a '<' matching none of the openings
  // starts an element tag.
  if (rest > 9 && upper(line.substr(i, 10)) == "<!DOCTYPE ")
    return Begin("<!DOCTYPE ", 10, TState::Doctype, i);
  if (rest > 9 && upper(line.substr(i, 9)) == "<![CDATA[")
    return Begin("<![CDATA[", 9, TState::CData, i);
  if (rest > 2 && line.compare(i, 2, "<?") == 0) return Begin("<?", 2, TState::Instruction, i);
  if (rest > 3 && line.compare(i, 4, "<!--") == 0) return Begin("<!--", 4, TState::Comment, i);
  return Begin("<", 1, TState::Tag, i);
}

std::size_t TXmlTokenizer::Tag(const std::string& line, std::size_t i) {
  // '/>' ends an empty element and goes back to Outside, so no content is read for it.
  if (!inQuote_ && line[i] == '>') {
    Emit(">", TState::Content);
    return i + 1;
  }
  if (!inQuote_ && line.compare(i, 2, "/>") == 0) {
    Emit("/>", TState::Outside);
    return i + 2;
  }
  return Tail(line, i);
}

std::size_t TXmlTokenizer::EndTag(const std::string& line, std::size_t i) {
  const char c = line[i];
  token_ += c;
  // Every character, '>' included, joins the token; the first '>' sends it and content follows.
  if (c == '>') {
    onTag_(token_);
    state_ = TState::Content;
  } else if (c == '"') {
    inQuote_ = !inQuote_;
  }
  return i + 1;
}

std::size_t TXmlTokenizer::Content(const std::string& line, std::size_t i) {
  // At '<' the collected text goes to onData_ even when empty: in "<a><b>" an empty string is sent
  // between the two tags.
  if (line[i] != '<') {
    text_ += line[i];
    return i + 1;
  }
  onData_(text_);
  text_.clear();
  if (line.compare(i, 2, "</") == 0) return Begin("</", 2, TState::EndTag, i);
  return Begin("<", 1, TState::Tag, i);
}

std::size_t TXmlTokenizer::Doctype(const std::string& line, std::size_t i) {
  if (!inQuote_ && line[i] == '>') {
    Emit(">", TState::Outside);
    return i + 1;
  }
  // After '[' a '>' no longer ends the token until the matching ']' returns here.
  if (line[i] == '[') state_ = TState::InternalSubset;
  return Tail(line, i);
}

std::size_t TXmlTokenizer::UntilMark(const std::string& line, std::size_t i, const char* mark) {
  if (!inQuote_ && line.compare(i, std::strlen(mark), mark) == 0) {
    Emit(mark, TState::Outside);
    return i + std::strlen(mark);
  }
  return Tail(line, i);
}

std::size_t TXmlTokenizer::Tail(const std::string& line, std::size_t i) {
  const char c = line[i];
  if (c == '"') inQuote_ = !inQuote_;
  // A quote left open at the end of a line closes with the tag it is in.
  if (inQuote_ && c == '>' && i == line.size() - 1)
    inQuote_ = false;
  else
    token_ += c;
  return i + 1;
}

}  // namespace xml_detail
