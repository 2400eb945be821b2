#pragma once
// The skin in effect: a Qt style sheet, the built-in one or one read from a file, applied to
// the whole program. Skinned controls name the element they draw with in the property "skin",
// which the style sheets select on.
#include <QObject>
#include <QString>

class QWidget;

// Names the skin element a control draws with.
void SetSkinDataName(QWidget* control, const char* element);

// The active skin of the program.
class TbsSkinData : public QObject {
  Q_OBJECT
 public:
  explicit TbsSkinData(QObject* owner = nullptr);

  // Puts the built-in skin in effect.
  void LoadCompressedStoredSkin();
  // Reads a skin file and puts it in effect; every window is redrawn. False, with the skin
  // in effect left as it was, when the file cannot be read.
  bool LoadFromCompressedFile(const QString& path);

  const QString& StyleSheet() const { return styleSheet_; }
  // The file the skin in effect came from; empty for the built-in one.
  const QString& FileName() const { return fileName_; }
  static QString BuiltInStyleSheet();

 private:
  void apply();
  QString styleSheet_;
  QString fileName_;
};
