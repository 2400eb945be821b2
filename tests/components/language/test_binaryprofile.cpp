// The binary language profile's codec: what it writes it reads back, the fields cut as the
// record's widths demand, and texts an older program wrote in a Windows code page read as
// UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "components/language/detail/BinaryProfile.h"

using alang::TBinaryProfile;
using alang::TProfileForm;

TEST(BinaryProfile, WhatIsWrittenReadsBackWithItsFieldsCutToTheirWidths) {
  TBinaryProfile p;
  p.Language = "Deutsch";
  p.Parameters = "AddressFormat=Name;Street\r\nX=1";
  p.Forms = {
      {"App", "MainForm", "TMainForm", "Größe", "Kurz|Lang", "Label1.TLabel.\"a\".\"b\"\t"},
      {"App", "Empty", "", "", "", ""},
      // Longer than the fields: the caption (100 bytes) keeps 99, the UTF-8 character that
      // would not fit whole is left out; the form data has no limit.
      {std::string(60, 'a'), "Form", "TForm", std::string(98, 'c') + "ü", std::string(300, 'h'),
       std::string(70000, 'd')},
  };
  const TBinaryProfile r = TBinaryProfile::Read(p.Write());
  EXPECT_EQ(r.Language, "Deutsch");
  EXPECT_EQ(r.Parameters, p.Parameters);
  ASSERT_EQ(r.Forms.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TProfileForm &a = p.Forms[i], &b = r.Forms[i];
    EXPECT_EQ(b.App, a.App);
    EXPECT_EQ(b.Form, a.Form);
    EXPECT_EQ(b.Class, a.Class);
    EXPECT_EQ(b.Caption, a.Caption);
    EXPECT_EQ(b.Hint, a.Hint);
    EXPECT_EQ(b.Data, a.Data);
  }
  EXPECT_EQ(r.Forms[2].App, std::string(49, 'a'));
  EXPECT_EQ(r.Forms[2].Caption, std::string(98, 'c'));
  EXPECT_EQ(r.Forms[2].Hint, std::string(257, 'h'));
  EXPECT_EQ(r.Forms[2].Data, p.Forms[2].Data);
}

TEST(BinaryProfile, RecordTextsInALegacyCodePageReadAsUtf8) {
  TBinaryProfile p;
  p.Forms = {{"App", "Main", "TMain",
              "Gr\xfc\xdf"
              "e",
              "", "data"}};
  const TBinaryProfile r = TBinaryProfile::Read(p.Write());
  ASSERT_EQ(r.Forms.size(), 1u);
  EXPECT_EQ(r.Forms[0].Caption, "Grüße");
  EXPECT_EQ(r.Forms[0].Data, "data") << "the form data stays as stored";
}
