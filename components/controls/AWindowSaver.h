#pragma once
// Keeps the position, size and state of the form that owns it in the registry: restores them
// when the form is first shown (or when the program says it has set the component up), saves
// them when the form is closed. On a first start, with nothing stored, it can size and centre
// the form by rules relative to the primary screen.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <string>
#include <vector>

#include "platform/core/localtext.h"

class QWidget;

enum TARegKeyType { rktCurrentUser, rktLocalMachine, rktUsers, rktClassesRoot };

// Which placement values are saved and restored.
struct TAWindowSaverOptions {
  bool Left = true;
  bool Top = true;
  bool Width = true;
  bool Height = true;
  bool WindowState = true;
};

// First-start size rules: the form's share of the screen, with lower and upper limits
// (0 or less: no limit). A Scale of 1 or less disables them.
struct TAWindowInitOptions {
  int Scale = 80;
  int MinWidth = 600;
  int MinHeight = 440;
  int MaxWidth = 1280;
  int MaxHeight = 960;
};

class TAWindowSaver : public QObject {
 public:
  explicit TAWindowSaver(QObject* owner = nullptr);
  ~TAWindowSaver() override;

  bool AutoInit = false;
  bool AutoSave = true;
  bool AutoRestore = true;
  // HKEY_USERS has no counterpart on this platform: its keys never open.
  TARegKeyType RootKey = rktCurrentUser;
  std::string SubKey = "Window";
  TAWindowSaverOptions SaveOptions;
  TAWindowInitOptions InitOptions;

  const std::string& RegistryPath() const { return registryPath_; }
  // A new path restores the placement stored there at once.
  void SetRegistryPath(const std::string& value);

  // After the program has set the component up: restores unless that has happened.
  void Loaded();
  void Restore();
  void Save();
  // What the last Restore could not read: a line for each value stored as another type than
  // a number ("'Left' is stored as REG_SZ, not as REG_DWORD: its default is used"), for the
  // program to say as it says the settings' notes.
  std::vector<platform::LocalText> Notes;
  // The first-start bounds on a screen of the given size.
  static QRect InitialBounds(const QSize& screen, const TAWindowInitOptions& options);
  bool Restored() const { return restored_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* form() const;
  QPointer<QWidget> hooked_;
  std::string registryPath_;
  bool restored_ = false;
};
