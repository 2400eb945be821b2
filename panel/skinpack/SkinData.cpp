/*
 * Holds the program-wide skin: a style sheet and the file it came from, put in effect with
 * QApplication::setStyleSheet. Both load methods set the two fields first and then call apply, so
 * StyleSheet and FileName describe the sheet that was last applied. Controls take part by carrying
 * a "skin" property, set with SetSkinDataName, which the sheet's selectors match.
 */
#include "panel/skinpack/SkinData.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace {

// The look the panel has until the user picks a skin of the Skins folder.
const char kBuiltInSkin[] = R"qss(
QWidget#KelvanePanel { background: #d8dde3; }
QMenuBar[skin="mainmenubar"] { background: #e9ecef; border-bottom: 1px solid #b8c0c8; }
QMenuBar[skin="mainmenubar"]::item { padding: 2px 8px; background: transparent; }
QMenuBar[skin="mainmenubar"]::item:selected { background: #c5d5e8; }
QWidget[skin="toolpanel"] { background: #e9ecef; border-bottom: 1px solid #b8c0c8; }
QToolButton[skin="button"] { border: 1px solid transparent; border-radius: 2px; padding: 1px 4px; }
QToolButton[skin="button"]:hover { border-color: #8fa6bf; background: #dbe6f2; }
QToolButton[skin="button"]:pressed { background: #c5d5e8; }
QToolButton[skin="button"]:disabled { color: #8a9096; }
QFrame[skin="bevel"] { color: #b8c0c8; }
QGroupBox[skin="displaypanel"] {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #223246, stop:1 #111a25);
  border: 1px solid #0b121a; margin: 0px; padding: 18px 4px 4px 4px; color: #84e1ff;
}
QGroupBox[skin="displaypanel"]::title {
  subcontrol-origin: padding; subcontrol-position: top left; left: 8px; top: 3px;
  color: #c9d6e3; font-weight: bold;
}
QLabel[skin="stdlabel"] { color: #84e1ff; background: transparent; font-weight: bold; }
QToolButton[skin="hidebutton"] { border: 1px solid #4a5b6e; background: #2c3d52; color: #c9d6e3; padding: 0px; }
QToolButton[skin="hidebutton"]:hover { background: #3d5470; }
QWidget[skin="statusbar"] { background: #e9ecef; border-top: 1px solid #b8c0c8; }
QLabel[skin="statuspanel"] {
  border: 1px solid; border-color: #9aa4ae #ffffff #ffffff #9aa4ae; padding: 0px 2px;
}
QToolTip { color: #000000; background-color: #ffffe1; border: 1px solid #767676; }
)qss";

}  // namespace

void SetSkinDataName(QWidget* control, const char* element) {
  // The element name becomes the value that selectors such as QToolButton[skin="button"] compare
  // against.
  control->setProperty("skin", QString::fromLatin1(element));
}

TbsSkinData::TbsSkinData(QObject* owner) : QObject(owner) {}

QString TbsSkinData::BuiltInStyleSheet() {
  return QString::fromUtf8(kBuiltInSkin);
}

// Clears fileName_ so that FileName reports empty while the built-in look is in effect.
void TbsSkinData::LoadCompressedStoredSkin() {
  styleSheet_ = BuiltInStyleSheet();
  fileName_.clear();
  apply();
}

bool TbsSkinData::LoadFromCompressedFile(const QString& path) {
  QFile f(path);
  // When the open fails nothing changes: the previous sheet and file name stay in effect.
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The file is read whole as UTF-8, and its content is not checked before it is applied.
  styleSheet_ = QString::fromUtf8(f.readAll());
  fileName_ = path;
  apply();
  return true;
}

void TbsSkinData::apply() {
  // Without a QApplication the sheet is only stored; nothing here applies it later.
  if (qApp) qApp->setStyleSheet(styleSheet_);
}
