#pragma once
// The binary language profile, read and written by this one codec for the form that loads and
// saves its texts and for the conversion to and from the XML profile. A 24-byte header (the
// format mark, the language, the length of the parameter text), the parameter text, then for
// each application and form a 512-byte record (application, form, class, caption, hint, the
// length of the form data) followed by the form data, in which every translated component has
// an entry ended by a TAB. The record's texts are fields as platform/files/recordfields.h has them;
// the parameter text and the form data stay as stored.
#include <string>
#include <vector>

namespace alang {

// One application's form in the profile.
struct TProfileForm {
  std::string App, Form, Class, Caption, Hint;
  std::string Data;  // the form data
};

class TBinaryProfile {
 public:
  std::string Language;
  std::string Parameters;
  std::vector<TProfileForm> Forms;

  // Every length read is checked against what the data holds: a parameter text or form data
  // that runs past the end is taken as far as the data goes, and a truncated record or a
  // negative length ends the reading. Data shorter than the header holds nothing.
  static TBinaryProfile Read(const std::string& Data);
  // The profile as a file holds it.
  std::string Write() const;
};

}  // namespace alang
