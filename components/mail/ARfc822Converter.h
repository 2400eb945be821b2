#pragma once
// A component of stream properties only: an input and an output stream with the types,
// line length and switches of a conversion, and no conversion of its own (the conversions
// are those of TAMimeConverter). Programs that place it keep their settings in it; it fires
// none of its events.
#include <cstdint>
#include <functional>
#include <string>

enum TARfc822DataType : uint8_t {
  rdtNone,
  rdtBinary,
  rdtPlainText,
  rdtQuotedText,
  rdtUnixText,
  rdtBase64,
  rdtHtml,
  rdtUuCode,
  rdtBinHex
};

class TARfc822Converter {
 public:
  using TNotifyEvent = std::function<void(TARfc822Converter* Sender)>;

  TARfc822Converter() = default;

  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool v) { autoOpen_ = v; }
  bool HeaderMode() const { return headerMode_; }
  void SetHeaderMode(bool v) { headerMode_ = v; }
  // Position and size of the output stream.
  int Position() const { return outputPosition_; }
  void SetPosition(int v);
  int Size() const { return static_cast<int>(output_.size()); }
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int v) { maxLineLength_ = v; }
  TARfc822DataType InputType() const { return inputType_; }
  void SetInputType(TARfc822DataType v) { inputType_ = v; }
  TARfc822DataType OutputType() const { return outputType_; }
  void SetOutputType(TARfc822DataType v) { outputType_ = v; }

  TNotifyEvent OnChange, OnOpen, OnClose;

 private:
  TARfc822DataType inputType_ = rdtBase64;
  TARfc822DataType outputType_ = rdtBinary;
  int maxLineLength_ = 80;
  std::string input_, output_;
  int outputPosition_ = 0;
  bool autoOpen_ = true;
  bool headerMode_ = false;
};
