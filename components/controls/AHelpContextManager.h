#pragma once
// Numbers the help contexts of a form's components and keeps the numbers, with each
// component's name, class and caption, in a context file shared by the forms of one
// application, so they can be handed to the help's authors and restored on the forms later.
// It is a tool of the form designer: its operations act only while Designing is set (the form
// is open in a designer), ask first, and do nothing in a running program.
//
// A component's help context is its property "HelpContext" (declared or dynamic) when it has
// one, else its dynamic property "Tag". The context file is replaced whole through
// "<name>.$$$" and an atomic rename; every length read from it is checked.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class TAHelpContextManager : public QObject {
 public:
  // The question before each operation: Yes goes on.
  using TAskEvent = std::function<bool(const QString& Text, const QString& Caption)>;

  explicit TAHelpContextManager(QObject* owner = nullptr);
  ~TAHelpContextManager() override;

  QString Application;
  QString FileName;
  int BaseValue = 10000;
  int Increment = 10;
  bool Primary = false;
  bool ConvertTag = false;  // kept with the form; no operation reads it
  // The form is open in a form designer.
  bool Designing = false;
  // Asks with Yes and No buttons, a question icon and No as the default (a message box
  // unless the designer puts its own).
  TAskEvent Ask;

  // True when the form's entry was written to the context file.
  [[nodiscard]] bool Save();
  void Load(bool Apply);
  void Reset();

  void SaveControls(QObject* Component, bool Collect);
  void LoadControls(QObject* Component);
  void ResetControls(QObject* Component);
  // Hand FileName and Application to the managers of Form (Take false), or take them from
  // the first primary manager found there (Take true).
  void UpdateFormContext(QObject* Form, bool Take);
  void SaveFormContext(QObject* Form, bool Take);
  void ResetFormContext(QObject* Form, bool Take);

  // The control list text built by Save or read by Load.
  const std::string& ControlList() const { return list_; }

  static int HelpContextOf(const QObject* component);
  static void SetHelpContextOf(QObject* component, int context);

 private:
  QObject* form() const;
  bool ask(const QString& text, const QString& caption);
  void handOn(bool deep);
  void shareWith(QObject* Form, bool Take, bool deep);
  std::vector<std::string> inUse_;
  std::string list_;
  int next_ = 0;
};
