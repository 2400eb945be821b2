#pragma once
// A server list on a private stage: the shipped host file in the program folder (the stage's
// folder), the machine's copy beside the stage's machine hive, the panel's
// built-in texts, and message boxes answered by the test.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "components/language/AStringTable.h"
#include "panel/common/PanelTexts.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "tests/harness/harness.h"

namespace hostfix {

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

inline void FillPanelTexts(TAStringTable& table) {
  QStringList lines;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    lines << QString::fromUtf8(kPanelStringTable[i].key) + u'=' +
                 QString::fromUtf8(kPanelStringTable[i].text);
  table.SetStrings(lines);
}

struct Message {
  QString caption, text;
};

class HostForm {
 public:
  HostForm() {
    FillPanelTexts(texts);
    form.ProgramFolder = stage.dir();
    form.ShowMessage = [this](QWidget*, QMessageBox::Icon, const QString& caption,
                              const QString& text, QMessageBox::StandardButtons) {
      messages.push_back({caption, text});
      return answer;
    };
  }
  ~HostForm() { form.hide(); }

  std::string path(const std::string& name) const { return stage.dir() + "/" + name; }
  // The shipped list beside the program, and its backup.
  std::string config() const { return path("config/hosts.dat"); }
  std::string backup() const { return path("config/hosts.bak"); }
  // The machine's copy that saves write (beside the stage's machine hive), and its backup.
  std::string machine() const { return stage.root() + "/hosts.dat"; }
  std::string machineBackup() const { return stage.root() + "/hosts.bak"; }

  // The host names of a list, top to bottom.
  static QStringList Names(const QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }
  static QStringList Column(const QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }
  QTreeWidgetItem* Row(const QString& host, int protocol) const {
    for (int i = 0; i < form.HostList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = form.HostList->topLevelItem(i);
      if (r->text(0) == host && TKVPanelHostForm::ItemProtocol(r) == protocol) return r;
    }
    return nullptr;
  }

  // Fills the Edit Host dialog as soon as it shows and ends it with OK (or Cancel).
  void AnswerEditHost(const QString& name, const QString& desc, int protocol,
                      const QString& country, const QString& state, bool ok = true) {
    QTimer::singleShot(0, &edit, [=, this] {
      edit.NameEdit->setText(name);
      edit.DescEdit->setText(desc);
      edit.ProtocolCombo->setCurrentIndex(protocol);
      edit.CountryEdit->setText(country);
      edit.StateEdit->setText(state);
      if (ok && edit.OkBtn->isEnabled())
        edit.OkBtn->click();
      else
        edit.CancelBtn->click();
    });
  }

  kvtest::Stage stage;
  TAStringTable texts;
  TKVPanelEditHostForm edit;
  TKVPanelHostForm form{nullptr, &texts, &edit};
  std::vector<Message> messages;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
};

}  // namespace hostfix
