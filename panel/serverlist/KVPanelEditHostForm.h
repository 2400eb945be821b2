#pragma once
// The Edit Host dialog: one entry of the server list (host name, description, protocol,
// country, state). The server list fills it, shows it modally and takes the fields back after
// OK. Whatever it accepts can be stored in the host file: the host name becomes a key (and,
// once picked, a "name=index" line of the service's server list), so it is trimmed and holds
// no "=", blank or control character; country and state hold no ";", which separates the
// fields of a host-file value.
#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TASimpleLanguage;
class TAStringTable;

class TKVPanelEditHostForm : public QDialog {
  Q_OBJECT

 public:
  explicit TKVPanelEditHostForm(QWidget* owner = nullptr);
  ~TKVPanelEditHostForm() override;

  // The host name as it is stored: the field's text without surrounding blanks.
  QString HostName() const;
  // Whether a country or state can be stored: no ";" and no control character.
  static bool IsValidField(const QString& text);

  // Handlers.
  // OK is enabled when the host name can be stored, country and state can be stored and a
  // protocol is selected.
  void EditChange();
  void FormShow();

  // Controls.
  QGroupBox* HostGroup = nullptr;  // "Host Properties"
  QLabel* NameLabel = nullptr;
  QLineEdit* NameEdit = nullptr;
  QLabel* DescLabel = nullptr;
  QLineEdit* DescEdit = nullptr;
  QLabel* ProtocolLabel = nullptr;
  QComboBox* ProtocolCombo = nullptr;  // protocol index order
  QLabel* CountryLabel = nullptr;
  QLineEdit* CountryEdit = nullptr;
  QLabel* StateLabel = nullptr;
  QLineEdit* StateEdit = nullptr;
  QLabel* ReasonLabel = nullptr;       // why OK is disabled
  QScrollArea* FieldScroll = nullptr;  // holds the group and the reason
  QPushButton* OkBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  TASimpleLanguage* Language = nullptr;
  TAStringTable* StringTable = nullptr;  // the reasons and titles, replaced by a language file
  // Whether the dialog adds a host (titled "Add Host") or edits one ("Edit Host").
  bool Adding = false;

  // The string-table key of the first reason that keeps OK disabled; nullptr when none does.
  const char* DisabledReason() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString editTitle_ = QStringLiteral("Edit Host");
};
