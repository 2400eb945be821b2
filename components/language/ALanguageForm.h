#pragma once
// The dialog of the language edit mode: the clicked control's name and class, and its caption
// and hint to change. OK applies the texts, "Save Profile" saves the profile instead, Cancel
// changes nothing; the buttons end the dialog with the results 1, 6 and 2.
#include <QDialog>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TALanguageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TALanguageForm(QWidget* parent = nullptr);

  QPushButton* OBtn;
  QPushButton* CancelBtn;
  QGroupBox* GroupBox1;
  QLabel* Label3;
  QLabel* NameLabel;
  QLabel* Label4;
  QLabel* ClassLabel;
  QLabel* Label1;
  QPlainTextEdit* CaptionMemo;
  QLabel* Label2;
  QPlainTextEdit* HintMemo;
  QPushButton* SaveBtn;
};
