// The skin in effect: the built-in one, one read from a file, and a file that cannot be read,
// which leaves the skin as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "panel/skinpack/SkinData.h"
#include "platform/files/files.h"
#include "tests/harness/harness.h"

TEST(SkinData, TheBuiltInSkinAndAFileTakeEffectForTheWholeProgram) {
  kvtest::Stage stage;
  TbsSkinData skin;
  skin.LoadCompressedStoredSkin();
  EXPECT_TRUE(skin.FileName().isEmpty());
  EXPECT_EQ(skin.StyleSheet(), TbsSkinData::BuiltInStyleSheet());
  EXPECT_EQ(qApp->styleSheet(), TbsSkinData::BuiltInStyleSheet());

  const std::string file = stage.dir() + "/Night.qss";
  const std::string sheet = "QLabel[skin=\"stdlabel\"] { color: #102030; }\n";
  ASSERT_TRUE(platform::writeFileAtomic(file, sheet));
  ASSERT_TRUE(skin.LoadFromCompressedFile(QString::fromStdString(file)));
  EXPECT_EQ(skin.FileName(), QString::fromStdString(file));
  EXPECT_EQ(qApp->styleSheet(), QString::fromStdString(sheet));

  // A control names its element, and the sheet in effect draws it.
  QLabel label("12:00");
  SetSkinDataName(&label, "stdlabel");
  label.ensurePolished();
  EXPECT_EQ(label.property("skin").toString(), "stdlabel");
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#102030"));
}

TEST(SkinData, AFileThatCannotBeReadLeavesTheSkinAsItWas) {
  kvtest::Stage stage;
  TbsSkinData skin;
  skin.LoadCompressedStoredSkin();
  for (const std::string& path : {stage.dir() + "/missing.qss", stage.dir()}) {
    EXPECT_FALSE(skin.LoadFromCompressedFile(QString::fromStdString(path))) << path;
    EXPECT_TRUE(skin.FileName().isEmpty()) << path;
    EXPECT_EQ(qApp->styleSheet(), TbsSkinData::BuiltInStyleSheet()) << path;
  }
}
