// The settings dialog's Time Source page: its controls, how they are filled and stored, and
// the buttons that add, remove and move the listed servers.
#include "panel/settingsform/KVSettingsTimeSourcePage.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "panel/settingsform/SettingsFormControls.h"
#include "panel/settingsform/detail/HostListDelegate.h"
#include "settings/NetworkChoice.h"
#include "settings/ServerListLine.h"

using namespace settingsform;

// Builds the page's controls in order: three exclusive source radios in sourceGroup_, the server
// list, and its buttons. Selection changes only re-enable the buttons. Remove, Move up and Move
// down change the rows and emit Changed.
TKVSettingsTimeSourcePage::TKVSettingsTimeSourcePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SourceTab"));
  SourceGroup = makeGroup(this, "SourceGroup", "Time Source");
  sourceGroup_ = new QButtonGroup(this);
  UnicastBtn = makeRadio(SourceGroup, "UnicastBtn", "Unicast Mode", sourceGroup_);
  HostListLabel = makeLabel(SourceGroup, "HostListLabel", "Query the following time servers:");
  HostList = named(new QTreeWidget(SourceGroup), "HostList");
  HostList->setColumnCount(2);
  HostList->setHeaderLabels({QStringLiteral("Hostname"), QStringLiteral("Protocol")});
  HostList->setRootIsDecorated(false);
  HostList->setItemsExpandable(false);
  HostList->setUniformRowHeights(true);
  // Extended selection lets Remove delete several rows at once, while moving needs exactly one
  // selected row. With no edit triggers, rows change only through the buttons and AddHosts.
  HostList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  HostList->setSelectionBehavior(QAbstractItemView::SelectRows);
  HostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  HostList->setAllColumnsShowFocus(true);
  HostList->setItemDelegate(new THostListDelegate(HostList));
  // The host column takes all spare width, while the protocol column stays fixed at 90 pixels.
  HostList->header()->setStretchLastSection(false);
  HostList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  HostList->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  HostList->header()->resizeSection(1, 90);
  HostUpBtn = makeButton(SourceGroup, "HostUpBtn", "Move up");
  HostDownBtn = makeButton(SourceGroup, "HostDownBtn", "Move down");
  AddHostBtn = makeButton(SourceGroup, "AddHostBtn", "Add");
  RemoveHostBtn = makeButton(SourceGroup, "RemoveHostBtn", "Remove");
  AnycastBtn =
      makeRadio(SourceGroup, "AnycastBtn",
                "Anycast Mode (Send SNTP requests to the multicast address)", sourceGroup_);
  MulticastBtn = makeRadio(SourceGroup, "MulticastBtn",
                           "Multicast Mode (Listen to SNTP server messages on multicast address)",
                           sourceGroup_);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(HostUpBtn);
  buttons->addWidget(HostDownBtn);
  buttons->addStretch(1);
  buttons->addWidget(AddHostBtn);
  buttons->addWidget(RemoveHostBtn);
  auto* g = new QGridLayout(SourceGroup);
  // Column 0 only holds the indent: the radios span all three columns, while the label and the
  // list start at column 1, under Unicast Mode.
  g->setColumnMinimumWidth(0, kIndent);
  g->addWidget(UnicastBtn, 0, 0, 1, 3);
  g->addWidget(HostListLabel, 1, 1, 1, 2);
  g->addWidget(HostList, 2, 1);
  g->addLayout(buttons, 2, 2);
  g->addWidget(AnycastBtn, 3, 0, 1, 3);
  g->addWidget(MulticastBtn, 4, 0, 1, 3);
  // Extra height goes to the list's row and extra width to the list's column, so the buttons keep
  // their size.
  g->setRowStretch(2, 1);
  g->setColumnStretch(1, 1);

  NoticeLabel = makeNotice(this, "SourceNoticeLabel");

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(SourceGroup);

  connect(HostList, &QTreeWidget::itemSelectionChanged, this, [this] { HostListSelectItem(); });
  connect(RemoveHostBtn, &QPushButton::clicked, this, [this] { RemoveHostBtnClick(); });
  connect(HostUpBtn, &QPushButton::clicked, this, [this] { HostUpBtnClick(); });
  connect(HostDownBtn, &QPushButton::clicked, this, [this] { HostDownBtnClick(); });
}

bool TKVSettingsTimeSourcePage::Unicast() const {
  return UnicastBtn->isChecked();
}

// Anycast is tested first, then Multicast. Any other state, including none checked, reads as
// Unicast.
TKelvaneTimeSource TKVSettingsTimeSourcePage::Source() const {
  return AnycastBtn->isChecked()     ? TKelvaneTimeSource::Anycast
         : MulticastBtn->isChecked() ? TKelvaneTimeSource::Multicast
                                     : TKelvaneTimeSource::Unicast;
}

void TKVSettingsTimeSourcePage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  // Shown as the service reads it (both anycast and multicast stored read as multicast), and
  // stored as it was while the source stays as shown.
  storedFlags_ = f;
  // Kept for Store, which gets these flags together with the source now shown.
  const TKelvaneTimeSource source = StoredTimeSource(f);
  setRadio(UnicastBtn, source == TKelvaneTimeSource::Unicast);
  setRadio(AnycastBtn, source == TKelvaneTimeSource::Anycast);
  setRadio(MulticastBtn, source == TKelvaneTimeSource::Multicast);
  HostList->clear();
  for (const std::string& line : s.HostList) {
    // Read as the service reads it, to show the protocol it asks by. Every line is a row, also
    // one the service passes over (no "="), and a row keeps its line as stored: "x.test=abc"
    // is asked by SNTP and stays "x.test=abc".
    const TKelvaneServerLine server = ReadServerLine(line);
    // A line without a protocol gets index -1. When sourceProtocol gives no entry, the row shows
    // no icon and no protocol text.
    const int index = server.HasProtocol ? server.Protocol : -1;
    const TKelvaneProtocol* p = sourceProtocol(index);
    addHostRow(HostList->topLevelItemCount(), p ? ListImage(p->Image) : QIcon(),
               fromStd(server.Host), p ? QString::fromLatin1(p->Text) : QString(), index);
    // The row just added is the last one, because it was inserted at the old row count. Its stored
    // line goes in kStoredLineRole, so Lines hands it back unchanged.
    HostList->topLevelItem(HostList->topLevelItemCount() - 1)
        ->setData(0, kStoredLineRole, fromStd(line));
  }
}

// A moved row keeps its data, because the item itself is taken out and reinserted. Only rows added
// by AddHosts lack the stored line and are rebuilt from their host text and kProtocolRole index.
std::vector<std::string> TKVSettingsTimeSourcePage::Lines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < HostList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = HostList->topLevelItem(i);
    const QVariant stored = item->data(0, kStoredLineRole);
    lines.push_back(stored.isValid()
                        ? toStd(stored.toString())
                        : ServerLine(toStd(item->text(0)), item->data(0, kProtocolRole).toInt()));
  }
  return lines;
}

// With 3 rows and only row 2 selected, one is 2: Move up is enabled (2 > 0) and Move down is not
// (2 < 2 fails). With two rows selected, one is -1, so neither move is enabled but Remove is.
void TKVSettingsTimeSourcePage::UpdateEnabled() {
  enable({AnycastBtn, MulticastBtn}, true);

  const bool unicast = UnicastBtn->isChecked();
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  const int rows = HostList->topLevelItemCount();
  enable({HostListLabel, HostList, AddHostBtn}, unicast);
  enable({RemoveHostBtn}, unicast && !selected.isEmpty());
  const int one = selected.size() == 1 ? HostList->indexOfTopLevelItem(selected.first()) : -1;
  enable({HostUpBtn}, unicast && one > 0);
  enable({HostDownBtn}, unicast && one >= 0 && one < rows - 1);
}

// The source choice is stored first and the list afterwards. The list is written even when the
// source is not unicast.
void TKVSettingsTimeSourcePage::Store(TAKelvaneSettings& s) const {
  StoreTimeSourceChoice(s, Source(), storedFlags_);
  // The rows are the list as the user left it, shown and kept whatever the source.
  s.HostList = Lines();
}

void TKVSettingsTimeSourcePage::ShowNotice(const QString& text) {
  showNotice(NoticeLabel, text);
}

// The protocol index goes under kProtocolRole in column 0; Lines uses it for rows that have no
// stored line.
void TKVSettingsTimeSourcePage::addHostRow(int at, const QIcon& icon, const QString& host,
                                           const QString& protocol, int index) {
  auto* item = new QTreeWidgetItem;
  item->setIcon(0, icon);
  item->setText(0, host);
  item->setText(1, protocol);
  item->setData(0, kProtocolRole, index);
  HostList->insertTopLevelItem(at, item);
}

// Rows appended earlier in the same call are checked too, so two equal entries in hosts add one
// row. Matching uses the shown host and protocol texts, not the protocol index. Changed is emitted
// even when nothing was added.
void TKVSettingsTimeSourcePage::AddHosts(const QList<TKVChosenHost>& hosts) {
  for (const TKVChosenHost& h : hosts) {
    bool listed = false;
    for (int i = 0; i < HostList->topLevelItemCount() && !listed; ++i) {
      const QTreeWidgetItem* row = HostList->topLevelItem(i);
      listed = row->text(0).compare(h.HostName, Qt::CaseInsensitive) == 0 &&
               row->text(1).compare(h.ProtocolText, Qt::CaseInsensitive) == 0;
    }
    if (!listed)
      addHostRow(HostList->topLevelItemCount(), h.Icon, h.HostName, h.ProtocolText,
                 h.ProtocolIndex);
  }
  emit Changed(AddHostBtn);
}

void TKVSettingsTimeSourcePage::RemoveHostBtnClick() {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  if (selected.isEmpty()) return;
  // Deleting an item takes it out of the tree.
  for (QTreeWidgetItem* item : selected) delete item;
  emit Changed(RemoveHostBtn);
}

// Moves the single selected row by delta and keeps it selected and current. With rows 0..3 and row
// 3 selected, delta +1 gives to = 4, which is not below 4, so nothing moves and no Changed is
// emitted.
void TKVSettingsTimeSourcePage::moveHostRow(int delta) {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  if (selected.size() != 1) return;
  const int i = HostList->indexOfTopLevelItem(selected.first());
  const int to = i + delta;
  if (i < 0 || to < 0 || to >= HostList->topLevelItemCount()) return;
  QTreeWidgetItem* item = HostList->takeTopLevelItem(i);
  HostList->insertTopLevelItem(to, item);
  // The moved item is selected again after it is taken and reinserted. Focus goes back to the list
  // from the clicked button.
  HostList->clearSelection();
  HostList->setCurrentItem(item);
  item->setSelected(true);
  HostList->setFocus();
  // The sender tells the dialog which button made the change.
  emit Changed(delta < 0 ? HostUpBtn : HostDownBtn);
}

void TKVSettingsTimeSourcePage::HostUpBtnClick() {
  moveHostRow(-1);
}

void TKVSettingsTimeSourcePage::HostDownBtnClick() {
  moveHostRow(1);
}

void TKVSettingsTimeSourcePage::HostListSelectItem() {
  // Choosing a row changes no setting, only what Move up, Move down and Remove can do: the
  // dialog is not marked changed by it.
  UpdateEnabled();
}

// Only the indices listed in kLooks get a picture; any other index, including -1 for a line
// without a protocol, gives an empty icon.
QIcon TKVSettingsTimeSourcePage::ListImage(int index) {
  struct Look {
    int index;
    QRgb color;
    const char* letter;
  };
  static constexpr Look kLooks[] = {
      {2, 0x2f6fd0, "S"}, {3, 0x2e9a46, "T"}, {4, 0xd9822b, "D"}, {5, 0x8a4fc1, "N"}};
  for (const Look& look : kLooks) {
    if (look.index != index) continue;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(look.color));
    // The half-pixel offset with antialiasing keeps the 15-pixel circle inside the 16×16
    // transparent pixmap.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromLatin1(look.letter));
    // The painter is ended before the pixmap is wrapped in the icon, so the drawing is complete.
    p.end();
    return QIcon(pixmap);
  }
  return QIcon();
}
