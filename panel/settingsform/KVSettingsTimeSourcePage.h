#pragma once
// The settings dialog's Time Source page: how the client gets the time (unicast from a list of
// servers, anycast or multicast), and the list of servers with its buttons.
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "settings/AKelvaneSettings.h"
#include "settings/NetworkChoice.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// One server the server list dialog hands over: its row's icon, host name, protocol text and
// protocol index.
struct TKVChosenHost {
  QIcon Icon;
  QString HostName;
  QString ProtocolText;
  int ProtocolIndex = 0;
};

class TKVSettingsTimeSourcePage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsTimeSourcePage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // A notice above the page, hidden while empty: what the service makes of the stored source.
  void ShowNotice(const QString& text);
  QLabel* NoticeLabel = nullptr;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();
  // Whether the client queries the listed servers (the connection and proxy depend on it).
  bool Unicast() const;
  TKelvaneTimeSource Source() const;
  // The server list as the rows stand: a row loaded from a stored line gives that line as it
  // was stored, a row added gives "host=protocol index".
  std::vector<std::string> Lines() const;

  // Appends the servers not listed yet (same host name and protocol, without regard to case).
  void AddHosts(const QList<TKVChosenHost>& hosts);
  void RemoveHostBtnClick();
  void HostUpBtnClick();
  void HostDownBtnClick();
  void HostListSelectItem();
  // The icon of the time-source list's image list index.
  static QIcon ListImage(int index);

  QGroupBox* SourceGroup = nullptr;
  QRadioButton* UnicastBtn = nullptr;
  QLabel* HostListLabel = nullptr;
  QTreeWidget* HostList = nullptr;
  QPushButton* HostUpBtn = nullptr;
  QPushButton* HostDownBtn = nullptr;
  QPushButton* AddHostBtn = nullptr;
  QPushButton* RemoveHostBtn = nullptr;
  QRadioButton* AnycastBtn = nullptr;
  QRadioButton* MulticastBtn = nullptr;

 signals:
  // The list changed by its buttons rather than by a control's own signal.
  void Changed(QObject* sender);

 private:
  void addHostRow(int at, const QIcon& icon, const QString& host, const QString& protocol,
                  int index);
  void moveHostRow(int delta);
  QButtonGroup* sourceGroup_ = nullptr;
  // The flags Load showed the source from: a source left as shown is stored as they hold it.
  TAKelvaneFlags storedFlags_;
};
