// Text of any content through each decoder of the MIME converter, written in two pieces
// cut where the first byte says.
#include "components/mail/AMimeConverter.h"
#include "tests/harness/fuzz_check.h"

int FuzzMimeDecoders(const uint8_t* data, size_t size) {
  static const TAMimeDataType kInputs[] = {mdtQuotedText, mdtBase64,    mdtUuCode,  mdtBinHex,
                                           mdtHtml,       mdtPlainText, mdtUnixText};
  const char* text = reinterpret_cast<const char*>(data);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  for (TAMimeDataType input : kInputs) {
    TAMimeConverter c;
    c.SetInputType(input);
    c.SetOutputType(input == mdtHtml ? mdtPlainText : mdtBinary);
    // A converter that opens itself takes all it is given.
    kvtest::FuzzCheck(c.Write(text, static_cast<int>(cut)) == static_cast<int>(cut), "taken");
    kvtest::FuzzCheck(
        c.Write(text + cut, static_cast<int>(size - cut)) == static_cast<int>(size - cut), "taken");
    c.Close();
    // Line ends and entities make at most a few bytes of one; a uuencoded line of its
    // count character alone stands for 45 bytes.
    const size_t factor = input == mdtUuCode ? 23 : 4;
    kvtest::FuzzCheck(c.Text().size() <= factor * size + 1024, "decoded size bounded");
  }
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzMimeDecoders(data, size);
}
#endif
