/*
 * The Select Server dialog: a Server List page with the entries of the host file, and a Test
 * Results page that queries servers through TATestHostThread workers. FormShow reads the host file
 * into HostList and keeps a copy of what it read; FormCloseQuery compares the list with that copy
 * and saves on OK, or after asking on Cancel. The Timer starts the tests, at most one per tick,
 * while fewer than MaxRunningTests are busy. Each worker's events carry the run number current
 * when it started (runId_) and are dropped once that number has moved on, and they find their row
 * through an id that survives sorting. UpdateControls recomputes the buttons and menu items from
 * the selection counts and FRunningTests after each change.
 */
#include "panel/serverlist/KVPanelHostForm.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <tuple>

#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "panel/common/FocusInView.h"
#include "panel/common/PanelTexts.h"
#include "panel/serverlist/HostFormControls.h"
#include "panel/serverlist/HostImages.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/core/paths.h"
#include "settings/TimeClientProtocol.h"
#include "settings/gui/ScreenFit.h"

using namespace kelvane::hostformcontrols;

namespace {

// The window as designed, and the smallest it can be made (where the screen has the room).
constexpr QSize kDesignedSize(572, 416);
constexpr QSize kLeastSize(360, 240);

// What a row keeps beside its texts.
constexpr int kProtocolRole = THostListView::ProtocolRole;
// Starts as the row's protocol index and becomes the response in milliseconds once the test
// answers, so Status and Response both sort by it: an untested row of protocol 2 comes before a
// row that answered in 150 ms.
constexpr int kSortKeyRole = Qt::UserRole + 2;  // test rows: protocol index or response ms
// Taken from nextRowId_, so every test row gets an id of its own; a worker reports by its position
// in runRows_, which holds these ids.
constexpr int kRowIdRole = Qt::UserRole + 3;    // test rows: identity across sorting
constexpr int kFailedRole = Qt::UserRole + 4;   // test rows: the test failed

// Columns of the server list and the test list.
using enum THostListView::TColumn;
enum { tcHostname, tcProtocol, tcStatus, tcResponse };

const QColor kFailedColour(255, 0, 0);
const QColor kAnsweredColour(0, 0, 128);

const char* const kDeleteEntryText =
    "Are you sure that you want to delete the selected host entries?";
const char* const kDeleteFailedText =
    "Are you sure that you want to delete all failed host entries?";

}  // namespace

// -------------------------------------------------------------------------------------------
// TKVPanelHostForm

TKVPanelHostForm::TKVPanelHostForm(QWidget* owner, TAStringTable* stringTable,
                                   TKVPanelEditHostForm* editHostForm)
    : QDialog(owner), StringTable(stringTable), EditHostForm(editHostForm) {
  setObjectName(QStringLiteral("KVPanelHostForm"));
  setWindowTitle(QStringLiteral("Select Server"));
  KeepFocusInView(this);
  TContextMenuKeys::Install();
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  Images = HostListImages();
  createControls();
  createMenus();
  // Without an edit dialog from the caller, the form makes one, owned by the form's owner when
  // there is one.
  if (!EditHostForm) EditHostForm = new TKVPanelEditHostForm(owner ? owner : this);

  Timer = named(new QTimer(this), "Timer");
  // One test starts per tick at most, so testing 20 servers needs 20 ticks, about 10 seconds,
  // before the last one starts.
  Timer->setInterval(500);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

  Language = named(new TASimpleLanguage(this), "Language");
  Language->OnLanguageChanged = [this](QObject*) { LanguageLanguageChanged(); };

  ShowMessage = [](QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                   const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, owner);
    // Plain text, so a path, host name or system message is never read as rich text.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
  };
  UpdateControls();
  // Nothing is chosen yet when the dialog is made, whatever UpdateControls concluded from the
  // selection.
  OkBtn->setEnabled(false);
}

TKVPanelHostForm::~TKVPanelHostForm() {
  // The timer stops first, so no new test starts while the others are being called off.
  Timer->stop();
  // Tests still out are called off; their reports die with this form.
  for (const QPointer<TATestHostThread>& worker : workers_)
    if (worker) worker->Abort();
  // Every worker is told to abort before any is waited for, so their endings overlap instead of
  // following one another; a worker that already deleted itself leaves a null QPointer and is
  // skipped.
  for (const QPointer<TATestHostThread>& worker : workers_)
    if (worker) {
      worker->wait();
      delete worker.data();
    }
}

void TKVPanelHostForm::createControls() {
  // The designed size; FitToScreen adjusts it to the screen on each show.
  resize(kDesignedSize);

  PageControl = named(new QTabWidget(this), "PageControl");
  SetSkinDataName(PageControl, "tab");
  createHostSheet();
  createTestSheet();
  QLayout* dialogButtons = createDialogButtons();
  createStatusBar();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(6);
  // The pages scroll where the window is made smaller than they need; OK and Cancel stay.
  PageScroll = named(new QScrollArea(this), "PageScroll");
  PageScroll->setFrameShape(QFrame::NoFrame);
  // Without a frame it shows no focus, and Space does nothing there: Tab goes from Cancel
  // straight to the page tabs, and the dialog opens in the list.
  PageScroll->setFocusPolicy(Qt::NoFocus);
  PageScroll->setWidgetResizable(true);
  PageScroll->setWidget(PageControl);
  auto* pages = new QVBoxLayout;
  pages->setContentsMargins(8, 0, 8, 0);
  pages->addWidget(PageScroll);
  layout->addLayout(pages, 1);
  layout->addLayout(dialogButtons);
  layout->addWidget(StatusBar);

  connectControls();
}

void TKVPanelHostForm::createHostSheet() {
  HostSheet = named(new QWidget(PageControl), "HostSheet");
  HostList =
      makeList(HostSheet, "HostList",
               {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Protocol"),
                QStringLiteral("Country"), QStringLiteral("State")},
               Images);
  // Starting widths only: fitToTexts later sets Protocol, Country and State from their texts.
  HostList->setColumnWidth(hcName, 140);
  HostList->setColumnWidth(hcProtocol, 78);
  HostList->setColumnWidth(hcCountry, 85);
  HostList->setColumnWidth(hcState, 40);
  // The host file names countries in English; the list shows them in the user's language.
  HostList->CountryName = [this](const QString& country) {
    return LocalName(StringTable, "COUNTRY_", country);
  };
  // The description takes the width the other columns leave, never less than descriptionLeast.
  HostList->SetFillColumn(hcDescription, descriptionLeast());
  TestBtn = makeButton(HostSheet, "TestBtn", "Test");
  TextAllBtn = makeButton(HostSheet, "TextAllBtn", "Test All");
  AddBtn = makeButton(HostSheet, "AddBtn", "Add");
  EditBtn = makeButton(HostSheet, "EditBtn", "Edit");
  DeleteBtn = makeButton(HostSheet, "DeleteBtn", "Remove");
  auto* hostButtons = new QHBoxLayout;
  hostButtons->addWidget(TestBtn);
  hostButtons->addWidget(TextAllBtn);
  hostButtons->addStretch(1);
  hostButtons->addWidget(AddBtn);
  hostButtons->addWidget(EditBtn);
  hostButtons->addWidget(DeleteBtn);
  // Stays hidden until showHostFileFault has a read error to report.
  HostFileLabel = named(new QLabel(HostSheet), "HostFileLabel");
  HostFileLabel->setTextFormat(Qt::PlainText);  // a path and a system's words, never markup
  HostFileLabel->setWordWrap(true);
  HostFileLabel->hide();
  auto* hostLayout = new QVBoxLayout(HostSheet);
  hostLayout->setContentsMargins(6, 6, 6, 6);
  hostLayout->addWidget(HostFileLabel);
  hostLayout->addWidget(HostList, 1);
  hostLayout->addLayout(hostButtons);
  PageControl->addTab(HostSheet, QStringLiteral("Server List"));
}

void TKVPanelHostForm::createTestSheet() {
  TestSheet = named(new QWidget(PageControl), "TestSheet");
  TestList = makeTestList(TestSheet, {QStringLiteral("Hostname"), QStringLiteral("Protocol"),
                                      QStringLiteral("Status"), QStringLiteral("Response")});
  // The status takes the room the other columns leave, and never less than its longest text:
  // a narrow window scrolls the list instead of cutting the received time.
  TestList->header()->setMinimumSectionSize(10);
  TestList->setColumnWidth(tcHostname, 140);
  TestList->setColumnWidth(tcProtocol, 78);
  TestList->setColumnWidth(tcResponse, 80);
  DeleteFailedBtn = makeButton(TestSheet, "DeleteFailedBtn", "Remove failed hosts");
  StartBtn = makeButton(TestSheet, "StartBtn", "Start");
  StopBtn = makeButton(TestSheet, "StopBtn", "Stop");
  auto* testButtons = new QHBoxLayout;
  testButtons->addWidget(DeleteFailedBtn);
  testButtons->addStretch(1);
  testButtons->addWidget(StartBtn);
  testButtons->addWidget(StopBtn);
  auto* testLayout = new QVBoxLayout(TestSheet);
  testLayout->setContentsMargins(6, 6, 6, 6);
  testLayout->addWidget(TestList, 1);
  testLayout->addLayout(testButtons);
  PageControl->addTab(TestSheet, QStringLiteral("Test Results"));
}

QLayout* TKVPanelHostForm::createDialogButtons() {
  HelpBtn = makeButton(this, "HelpBtn", "Help");
  OkBtn = makeButton(this, "OkBtn", "OK");
  CancelBtn = makeButton(this, "CancelBtn", "Cancel");
  auto* dialogButtons = new QHBoxLayout;
  dialogButtons->setContentsMargins(8, 0, 8, 0);
  dialogButtons->addWidget(HelpBtn);
  dialogButtons->addStretch(1);
  dialogButtons->addWidget(OkBtn);
  dialogButtons->addWidget(CancelBtn);
  return dialogButtons;
}

void TKVPanelHostForm::createStatusBar() {
  StatusBar = named(new QStatusBar(this), "StatusBar");
  SetSkinDataName(StatusBar, "statusbar");
  StatusBar->setSizeGripEnabled(true);
  StatusText = named(new QLabel(StatusBar), "StatusText");
  StatusText->setTextFormat(Qt::PlainText);  // counts and texts, never markup
  SetSkinDataName(StatusText, "statuspanel");
  ProgressBar = named(new QProgressBar(StatusBar), "ProgressBar");
  SetSkinDataName(ProgressBar, "gauge");
  ProgressBar->setTextVisible(false);
  ProgressBar->setFixedWidth(160);
  // Shown only while tests run; UpdateControls hides it again.
  ProgressBar->hide();
  StatusBar->addWidget(StatusText, 1);
  StatusBar->addPermanentWidget(ProgressBar);
}

void TKVPanelHostForm::connectControls() {
  // Selection changes in either list recompute the controls, since OK, Edit and the remove items
  // depend on both counts.
  connect(HostList, &QTreeWidget::itemSelectionChanged, this, [this] { HostListSelectItem(); });
  connect(TestList, &QTreeWidget::itemSelectionChanged, this, [this] { HostListSelectItem(); });
  connect(PageControl, &QTabWidget::currentChanged, this, [this] {
    fitNameColumns();  // a page not shown before had no width to fit to
    UpdateControls();
  });
  // The server list sorts itself at a header click; the test list by rules of its own.
  connect(TestList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { TestListColumnClick(column); });
  // A double click anywhere in a list, on a row or not, closes the dialog as OK.
  HostList->viewport()->installEventFilter(this);
  TestList->viewport()->installEventFilter(this);

  const std::pair<QPushButton*, void (TKVPanelHostForm::*)()> clicks[] = {
      {TestBtn, &TKVPanelHostForm::TestBtnClick},
      {TextAllBtn, &TKVPanelHostForm::TextAllBtnClick},
      {AddBtn, &TKVPanelHostForm::AddBtnClick},
      {EditBtn, &TKVPanelHostForm::EditBtnClick},
      {DeleteBtn, &TKVPanelHostForm::DeleteBtnClick},
      {DeleteFailedBtn, &TKVPanelHostForm::DeleteFailedBtnClick},
      {StartBtn, &TKVPanelHostForm::StartBtnClick},
      {StopBtn, &TKVPanelHostForm::StopBtnClick},
      {HelpBtn, &TKVPanelHostForm::HelpBtnClick},
  };
  for (const auto& [button, click] : clicks)
    connect(button, &QPushButton::clicked, this, [this, click = click] { (this->*click)(); });
  // done rather than accept or reject, so every close goes through FormCloseQuery.
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TKVPanelHostForm::createMenus() {
  HostPopup = named(new QMenu(this), "HostPopup");
  AddHostItem = makeItem(HostPopup, "AddHostItem", "&Add Host");
  EditHostItem = makeItem(HostPopup, "EditHostItem", "&Edit Host");
  RemoveHostItem = makeItem(HostPopup, "RemoveHostItem", "&Remove Host");
  HostPopup->addSeparator();
  TestHostItem = makeItem(HostPopup, "TestHostItem", "&Test Host");
  TestAllItem = makeItem(HostPopup, "TestAllItem", "Test a&ll Hosts");

  TestPopup = named(new QMenu(this), "TestPopup");
  StartTestItem = makeItem(TestPopup, "StartTestItem", "&Start Test");
  StopTestItem = makeItem(TestPopup, "StopTestItem", "S&top Test");
  TestPopup->addSeparator();
  EditTestItem = makeItem(TestPopup, "EditTestItem", "&Edit Host");
  RemoveTestItem = makeItem(TestPopup, "RemoveTestItem", "&Remove Host");
  TestPopup->addSeparator();
  RemoveFailedItem = makeItem(TestPopup, "RemoveFailedItem", "Remove &failed Hosts");

  connect(AddHostItem, &QAction::triggered, this, [this] { AddBtnClick(); });
  connect(EditHostItem, &QAction::triggered, this, [this] { EditBtnClick(); });
  connect(RemoveHostItem, &QAction::triggered, this, [this] { DeleteBtnClick(); });
  connect(TestHostItem, &QAction::triggered, this, [this] { TestBtnClick(); });
  connect(TestAllItem, &QAction::triggered, this, [this] { TextAllBtnClick(); });
  connect(StartTestItem, &QAction::triggered, this, [this] { StartBtnClick(); });
  connect(StopTestItem, &QAction::triggered, this, [this] { StopBtnClick(); });
  connect(EditTestItem, &QAction::triggered, this, [this] { EditBtnClick(); });
  connect(RemoveTestItem, &QAction::triggered, this, [this] { DeleteBtnClick(); });
  connect(RemoveFailedItem, &QAction::triggered, this, [this] { DeleteFailedBtnClick(); });

  connect(HostList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { HostPopup->popup(HostList->viewport()->mapToGlobal(at)); });
  connect(TestList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { TestPopup->popup(TestList->viewport()->mapToGlobal(at)); });
}

// ---- rows

QString TKVPanelHostForm::Text(const char* key) const {
  return Text(QString::fromLatin1(key));
}

QString TKVPanelHostForm::Text(const QString& key) const {
  // Without a string table every text is empty; ask falls back to its English question, other
  // callers show nothing.
  return StringTable ? StringTable->Values(key) : QString();
}

qint64 TKVPanelHostForm::ItemSortKey(const QTreeWidgetItem* item) {
  // A row without a sort key reads as 0.
  return item->data(0, kSortKeyRole).toLongLong();
}

void TKVPanelHostForm::setImage(QTreeWidgetItem* item, int image) {
  // The index is kept in ImageRole so ItemImage can read a row's state; Images.value gives an
  // empty icon for -1 or any index past the end, so a row of an unknown protocol shows no picture.
  item->setData(0, THostListView::ImageRole, image);
  item->setIcon(0, Images.value(image));
}

THostEntry TKVPanelHostForm::hostRow(const QTreeWidgetItem* item) const {
  THostEntry e;
  // The file's fields are assigned through the base class; ProtocolText and Icon, which the view's
  // row does not hold, are taken from the row next.
  static_cast<THostFileEntry&>(e) = HostList->Row(item);
  e.ProtocolText = item->text(hcProtocol);
  e.Icon = item->icon(0);
  return e;
}

THostFileEntry TKVPanelHostForm::editedHost() const {
  THostFileEntry e;
  e.Host = EditHostForm->HostName();
  e.Description = EditHostForm->DescEdit->text();
  // An index into KelvaneProtocols, since the combo was filled in that order.
  e.ProtocolIndex = EditHostForm->ProtocolCombo->currentIndex();
  e.Country = EditHostForm->CountryEdit->text();
  e.State = EditHostForm->StateEdit->text();
  return e;
}

QList<THostEntry> TKVPanelHostForm::SelectedHosts() const {
  QList<THostEntry> out;
  for (const QTreeWidgetItem* row : HostList->SelectedRows()) out.append(hostRow(row));
  return out;
}

QList<THostEntry> TKVPanelHostForm::Hosts() const {
  QList<THostEntry> out;
  for (const QTreeWidgetItem* row : HostList->Rows()) out.append(hostRow(row));
  return out;
}

int TKVPanelHostForm::ActivePageIndex() const {
  return PageControl->currentIndex();
}

// ---- loading and saving

void TKVPanelHostForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TKVPanelHostForm::FormShow() {
  // Each show starts unsorted in both lists.
  HostList->ResetSort(-1);
  FTestSortColumn = -1;
  FTestSortDescending = false;
  showSortImages(TestList, -1, false);
  // An empty ProgramFolder means the program's own directory.
  const std::string folder = ProgramFolder.empty() ? platform::programDir() : ProgramFolder;
  // FindHostFile records a file it could not read in FHostFileFault; ReadHostFile's error is kept
  // only when no fault was recorded, so the first cause is the one shown.
  const std::string found = FindHostFile(folder, &FHostFileFault);
  int readError = 0;
  HostList->SetEntries(ReadHostFile(found, &readError));
  if (readError != 0 && FHostFileFault.Error == 0) FHostFileFault = {found, readError};
  // The machine's host file is the one a save writes, which need not be the file that was read.
  FHostFileName = QString::fromStdString(MachineHostFile());
  showHostFileFault();
  PageControl->setCurrentWidget(HostSheet);
  UpdateControls();
  // OK waits for the user's choice: the first row is made current below, not selected.
  OkBtn->setEnabled(false);
  // The copy Modified compares against.
  FSavedEntries = listEntries();
  // The dialog opens in the list, where the user picks, on its first row (not chosen): the
  // focus shows there, and Space chooses it.
  if (QTreeWidgetItem* first = HostList->topLevelItem(0))
    HostList->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
  HostList->setFocus(Qt::OtherFocusReason);
  // Fitted now and again once laid out: the first pass has only the designed widths, the second
  // knows the real viewport and the rows in view.
  FitToScreen(this, kDesignedSize, kLeastSize, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  fitToTexts();
  widenForList();
  // Once laid out, the rows in view are known.
  QTimer::singleShot(0, this, [this] {
    fitToTexts();
    widenForList();
  });
}

void TKVPanelHostForm::showHostFileFault() {
  // A user outside the group would otherwise take the shipped list for the machine's, and
  // learn otherwise only when a save is refused.
  if (FHostFileFault.Error == 0) {
    HostFileLabel->hide();
    return;
  }
  QString text =
      FormatText(Text("HOSTFILE_UNREADABLE"),
                 {QString::fromStdString(FHostFileFault.Path),
                  QString::fromStdString(platform::systemErrorText(FHostFileFault.Error))});
  // EACCES and EPERM mean the file exists but may not be read, so the text adds the note about
  // group membership.
  if (FHostFileFault.Error == EACCES || FHostFileFault.Error == EPERM)
    text += u' ' + Text("HOSTFILE_NOT_MEMBER");
  HostFileLabel->setText(text);
  HostFileLabel->show();
}

void TKVPanelHostForm::widenForList() {
  // Where the screen has room, the dialog opens as wide as the list needs to show its longest
  // name, the columns of fixed width and the description's caption side by side.
  const QFontMetrics fm = HostList->fontMetrics();
  int longest = 0;
  for (const QTreeWidgetItem* row : HostList->Rows())
    longest = std::max(longest, fm.horizontalAdvance(row->text(hcName)));
  // The row picture, the indentation and 16 pixels of air come on top of the longest name.
  longest += HostList->iconSize().width() + HostList->indentation() + 16;
  int needs = longest + FitNameColumn(HostList, hcDescription, descriptionLeast());
  for (int c = hcProtocol; c <= hcState; ++c) needs += HostList->columnWidth(c);
  // E.g. the columns need 620 pixels and the viewport has 540: the window is asked to grow by 80,
  // within the screen.
  const int shortfall = needs - HostList->viewport()->width();
  if (shortfall > 0)
    FitToScreen(this, QSize(width() + shortfall, height()), kLeastSize,
                QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

QList<THostFileEntry> TKVPanelHostForm::listEntries() const {
  QList<THostFileEntry> entries;
  for (const QTreeWidgetItem* row : HostList->Rows()) entries.append(HostList->Row(row));
  return entries;
}

bool TKVPanelHostForm::Modified() const {
  // A list that could not be read is never taken as saved: OK says why it is not replaced.
  if (FHostFileFault.Error != 0) return true;
  // The order of the rows carries no meaning in the file: the lists are compared sorted.
  auto fields = [](const THostFileEntry& e) {
    // std::tie compares field by field, protocol first, then host, description, country and state.
    return std::tie(e.ProtocolIndex, e.Host, e.Description, e.Country, e.State);
  };
  auto sorted = [&](QList<THostFileEntry> entries) {
    std::sort(
        entries.begin(), entries.end(),
        [&](const THostFileEntry& a, const THostFileEntry& b) { return fields(a) < fields(b); });
    return entries;
  };
  const QList<THostFileEntry> now = sorted(listEntries()), saved = sorted(FSavedEntries);
  // Both lists are sorted, so the order of rows does not count; the four-iterator std::equal also
  // answers false for lists of different length, such as after a deleted row.
  return !std::equal(
      now.begin(), now.end(), saved.begin(), saved.end(),
      [&](const THostFileEntry& a, const THostFileEntry& b) { return fields(a) == fields(b); });
}

bool TKVPanelHostForm::SaveHostFile(QString& error) {
  // Taken again on each save, so the name shown matches the file written.
  FHostFileName = QString::fromStdString(MachineHostFile());
  const QList<THostFileEntry> entries = listEntries();
  // A machine's list that could not be read is not replaced by what the list shows.
  if (!WriteHostFile(entries, error, FHostFileFault)) return false;
  // After a save, Modified compares with what was written.
  FSavedEntries = entries;
  return true;
}

void TKVPanelHostForm::done(int result) {
  // FormCloseQuery can keep the dialog open: Cancel in the save question, or a save that failed.
  if (!FormCloseQuery(result)) return;
  QDialog::done(result);
}

void TKVPanelHostForm::reject() {
  // Escape and the window's close follow the Cancel button, which calls running tests off.
  if (!CancelBtn->isEnabled()) return;
  done(QDialog::Rejected);
}

bool TKVPanelHostForm::FormCloseQuery(int result) {
  // Tests stop for every close request, even one that is then refused.
  StopBtnClick();
  // Results other than Accepted and Rejected close without any saving.
  if (result != QDialog::Accepted && result != QDialog::Rejected) return true;
  // On the test page the host rows matching the selected tests become the host selection, so
  // SelectedHosts gives the servers chosen there.
  if (PageControl->currentWidget() == TestSheet) SelectMatchingHosts();
  if (!Modified()) return true;
  // OK saves without asking; on Cancel, No closes unsaved, Yes saves, and Cancel or Escape in the
  // question keeps the dialog open.
  if (result == QDialog::Rejected) {
    const auto answer =
        ShowMessage(this, QMessageBox::Question, Text("SAVE_CAPTION"), Text("SAVE_CHANGES"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No) return true;
    if (answer != QMessageBox::Yes) return false;
  }
  QString error;
  // A failed save shows its error and keeps the dialog open with the changes still in the list.
  if (!SaveHostFile(error)) {
    ShowMessage(this, QMessageBox::Critical, Text("SAVE_CAPTION"), error, QMessageBox::Ok);
    return false;
  }
  return true;
}

// ---- editing

bool TKVPanelHostForm::ask(const char* key, const char* fallback) {
  // A language file without the question still asks it, in English.
  QString text = Text(key);
  if (text.isEmpty()) text = QString::fromLatin1(fallback);
  return ShowMessage(this, QMessageBox::Question, Text("DELETE_CAPTION"), text,
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TKVPanelHostForm::AddBtnClick() {
  // A new host starts empty, with the first protocol chosen.
  EditHostForm->NameEdit->clear();
  EditHostForm->DescEdit->clear();
  EditHostForm->CountryEdit->clear();
  EditHostForm->StateEdit->clear();
  EditHostForm->ProtocolCombo->setCurrentIndex(0);
  EditHostForm->Adding = true;
  // The edit dialog loads the same language file as this one, so both speak the same language.
  EditHostForm->Language->SetFileName(Language->FileName());
  if (EditHostForm->exec() != QDialog::Accepted) return;
  // The new server is the one the user goes on with: chosen and in sight, wherever the
  // list puts it.
  QTreeWidgetItem* row = HostList->AddRow(editedHost());
  HostList->clearSelection();
  HostList->setCurrentItem(row);
  row->setSelected(true);
  HostList->scrollToItem(row);
  UpdateControls();
}

void TKVPanelHostForm::EditBtnClick() {
  // On the test page, Edit works on the host row that matches the first selected test.
  if (PageControl->currentWidget() == TestSheet) SelectMatchingHosts();
  const QList<QTreeWidgetItem*> selected = HostList->SelectedRows();
  // With nothing selected there is nothing to edit; UpdateControls enables Edit only for exactly
  // one row.
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.first();
  const THostEntry old = hostRow(row);
  EditHostForm->NameEdit->setText(old.Host);
  EditHostForm->DescEdit->setText(old.Description);
  EditHostForm->CountryEdit->setText(old.Country);
  EditHostForm->StateEdit->setText(old.State);
  // A stored index out of range leaves no protocol selected, so the edit dialog keeps OK disabled
  // until one is picked.
  EditHostForm->ProtocolCombo->setCurrentIndex(
      ValidProtocolIndex(old.ProtocolIndex) ? old.ProtocolIndex : -1);
  EditHostForm->Adding = false;
  EditHostForm->Language->SetFileName(Language->FileName());
  if (EditHostForm->exec() != QDialog::Accepted) return;
  // The row is replaced in place and keeps its position in the list.
  HostList->SetRow(row, editedHost());
  UpdateControls();
}

void TKVPanelHostForm::DeleteBtnClick() {
  if (!ask("DELETE_ENTRY", kDeleteEntryText)) return;
  // On the test page the selected tests are removed with their host rows.
  if (PageControl->currentWidget() == TestSheet) {
    SelectMatchingHosts();
    deleteRows(selectedRows(TestList));
  }
  deleteRows(HostList->SelectedRows());
  UpdateControls();
}

void TKVPanelHostForm::DeleteFailedBtnClick() {
  if (!ask("DELETE_FAILED", kDeleteFailedText)) return;
  {
    const QSignalBlocker block(TestList);
    // Signals are blocked while the failed rows become the test selection, so the selection
    // handler does not run for each row; SelectMatchingHosts then maps them to host rows.
    for (QTreeWidgetItem* row : rowsOf(TestList)) row->setSelected(ItemImage(row) == hiTestFailed);
  }
  SelectMatchingHosts();
  deleteRows(HostList->SelectedRows());
  deleteRows(selectedRows(TestList));
  // The failed rows are gone, so none are left to count.
  FFailedCount = 0;
  UpdateControls();
}

void TKVPanelHostForm::SelectMatchingHosts() {
  // Blocked so clearing and re-selecting does not run HostListSelectItem for each change.
  const QSignalBlocker block(HostList);
  HostList->clearSelection();
  const QList<QTreeWidgetItem*> hosts = HostList->Rows();
  // A test row selects the first host row with the same name and protocol only: with two host rows
  // "a" of protocol 1, only the first is selected.
  for (const QTreeWidgetItem* test : selectedRows(TestList)) {
    const QString name = test->text(tcHostname);
    const int protocol = ItemProtocol(test);
    for (QTreeWidgetItem* host : hosts)
      if (host->text(hcName) == name && ItemProtocol(host) == protocol) {
        host->setSelected(true);
        break;
      }
  }
}

// ---- sorting

void TKVPanelHostForm::showSortImages(QTreeWidget* list, int column, bool descending) {
  QTreeWidgetItem* header = list->headerItem();
  // Only the sorted column gets an arrow; every other header loses its picture, and a column of -1
  // clears them all.
  for (int i = 0; i < list->columnCount(); ++i)
    header->setIcon(
        i, i == column ? Images.value(descending ? hiSortDescending : hiSortAscending) : QIcon());
}

void TKVPanelHostForm::HostListColumnClick(int column) {
  HostList->ColumnClick(column);
}

void TKVPanelHostForm::TestListColumnClick(int column) {
  // ClickSortColumn is handed the column and direction fields to update from the click.
  ClickSortColumn(column, FTestSortColumn, FTestSortDescending);
  showSortImages(TestList, FTestSortColumn, FTestSortDescending);
  sortTestList();
}

int TKVPanelHostForm::HostListCompare(const QTreeWidgetItem* item1,
                                      const QTreeWidgetItem* item2) const {
  return HostList->Compare(item1, item2);
}

int TKVPanelHostForm::TestListCompare(const QTreeWidgetItem* item1,
                                      const QTreeWidgetItem* item2) const {
  // By response, a failed test has none: it goes after the answered ones in either direction.
  if (FTestSortColumn == tcResponse) {
    const bool failed1 = item1->data(0, kFailedRole).toBool();
    const bool failed2 = item2->data(0, kFailedRole).toBool();
    if (failed1 != failed2) return failed1 ? 1 : -1;
    // Two failed rows compare equal and, under the stable sort, keep their order.
    if (failed1) return 0;
  }
  // Swapping the operands reverses every comparison below without changing its sign logic.
  if (FTestSortDescending) std::swap(item1, item2);
  switch (FTestSortColumn) {
    case tcProtocol:
      return collator_.compare(item1->text(tcProtocol), item2->text(tcProtocol));
    case tcStatus:
    case tcResponse: {
      const qint64 a = ItemSortKey(item1), b = ItemSortKey(item2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Also reached with no sort column (-1), which orders by host name.
    default:
      return collator_.compare(item1->text(tcHostname), item2->text(tcHostname));
  }
}

void TKVPanelHostForm::sortTestList() {
  sortRows(TestList, [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return TestListCompare(a, b);
  });
}

// ---- other handlers

void TKVPanelHostForm::HostListSelectItem() {
  UpdateControls();
}

bool TKVPanelHostForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == HostList->viewport() || watched == TestList->viewport())) {
    HostListDblClick();
    // Returning true consumes the double click, so the list does not handle it as well.
    return true;
  }
  // A cell too narrow for its text shows it ending in "…"; its tooltip shows the whole.
  if (event->type() == QEvent::ToolTip &&
      (watched == HostList->viewport() || watched == TestList->viewport())) {
    QTreeWidget* list = watched == HostList->viewport() ? HostList : TestList;
    const QPoint pos = static_cast<QHelpEvent*>(event)->pos();
    const QModelIndex index = list->indexAt(pos);
    const QString text = index.data().toString();
    const QRect cell = list->visualRect(index);
    // 8 pixels allow for the cell's padding: a 130-pixel text in a 135-pixel cell needs 138 and
    // gets a tooltip.
    if (index.isValid() && list->fontMetrics().horizontalAdvance(text) + 8 > cell.width())
      QToolTip::showText(list->viewport()->mapToGlobal(pos), text, list->viewport(), cell);
    else
      QToolTip::hideText();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TKVPanelHostForm::HostListDblClick() {
  done(QDialog::Accepted);
}

void TKVPanelHostForm::LanguageLanguageChanged() {
  if (!StringTable) return;
  for (int i = 0; i < HostList->columnCount(); ++i)
    HostList->headerItem()->setText(i, Text(QStringLiteral("HOSTLIST_COL%1").arg(i + 1)));
  for (int i = 0; i < TestList->columnCount(); ++i)
    TestList->headerItem()->setText(i, Text(QStringLiteral("TESTLIST_COL%1").arg(i + 1)));
  HostList->RetranslateCountries();
  // The fault text is built again in the new language.
  showHostFileFault();
  fitToTexts();
}

int TKVPanelHostForm::descriptionLeast() const {
  // A few words of a description: enough to tell a server's place or owner; the tooltip
  // shows the rest.
  return HostList->fontMetrics().averageCharWidth() * 20;
}

void TKVPanelHostForm::fitToTexts() {
  QStringList protocols;
  // Every protocol name counts, so a column never narrows when the list holds only short ones.
  for (const TKelvaneProtocol& p : KelvaneProtocols) protocols << QString::fromLatin1(p.Text);
  auto fit = [](QTreeWidget* list, int column, const QStringList& texts) {
    list->resizeColumnToContents(column);
    const QFontMetrics fm = list->fontMetrics();
    // resizeColumnToContents measures the rows; the column is then widened for the given texts (16
    // pixels of padding each) and for its header caption.
    int width = list->columnWidth(column) + 4;  // a little air after the longest text
    for (const QString& t : texts) width = std::max(width, fm.horizontalAdvance(t) + 16);
    // The header's caption with room for the sort picture beside it.
    const QStyle* style = list->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin);
    width = std::max(
        width, list->header()->fontMetrics().horizontalAdvance(list->headerItem()->text(column)) +
                   3 * margin + style->pixelMetric(QStyle::PM_SmallIconSize));
    list->setColumnWidth(column, width);
  };
  fit(HostList, hcProtocol, protocols);
  fit(HostList, hcCountry, {});
  fit(HostList, hcState, {});
  fit(TestList, tcProtocol, protocols);
  // 99999 ms is the widest response expected: FormatResponse makes it "99", the decimal point,
  // "999" and the unit.
  fit(TestList, tcResponse, {Text("TEST_FAILED"), ResponseText(99999)});
  HostList->SetFillColumn(hcDescription, descriptionLeast());
  fitNameColumns();
  for (QPushButton* b : findChildren<QPushButton*>()) {
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin);
    QString caption = b->text();
    // The "&" marks a mnemonic and is not drawn, so it takes no width.
    caption.remove(u'&');
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(caption) + 2 * margin + 8);
  }
}

void TKVPanelHostForm::fitNameColumns() {
  // Names are what a user picks by: shown whole where the window has room, never more than
  // half of it, so the other columns keep theirs (the rule both server lists share); the
  // description takes what is left, but never less than a few words: a narrower list
  // scrolls sideways.
  HostList->FitNameColumn();
  // The test list's status keeps room for its texts and a received time.
  const QFontMetrics fm = TestList->fontMetrics();
  // A sample time of the full length stands for any received time, whether or not one has arrived.
  int statusNeeds = fm.horizontalAdvance(Text("TEST_TIME") + " 0000-00-00 00:00:00") + 16;
  for (int i = 0; i < TestList->topLevelItemCount(); ++i)
    statusNeeds =
        std::max(statusNeeds, fm.horizontalAdvance(TestList->topLevelItem(i)->text(tcStatus)) + 16);
  statusNeeds = FitNameColumn(TestList, tcStatus, statusNeeds);
  int others = 0;
  for (int c = 1; c < TestList->columnCount(); ++c)
    if (c != tcStatus && !TestList->isColumnHidden(c)) others += TestList->columnWidth(c);
  // The status column takes what is left of the viewport or what its texts need, whichever is
  // more: a 500-pixel viewport, 158 for protocol and response and 140 for the name leave 202.
  TestList->setColumnWidth(tcStatus, std::max(statusNeeds, TestList->viewport()->width() - others -
                                                               TestList->columnWidth(0)));
}

void TKVPanelHostForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The status and description columns follow the new width.
  fitNameColumns();
}

void TKVPanelHostForm::HelpBtnClick() {
  emit HelpRequested();
}

void TKVPanelHostForm::UpdateControls() {
  const int hostSelected = int(HostList->SelectedRows().size());
  const int testSelected = int(selectedRows(TestList).size());
  const bool running = FRunningTests > 0;

  TestBtn->setEnabled(hostSelected >= 1);
  TestHostItem->setEnabled(hostSelected >= 1);
  EditBtn->setEnabled(hostSelected == 1);
  EditHostItem->setEnabled(hostSelected == 1);
  DeleteBtn->setEnabled(hostSelected >= 1);
  RemoveHostItem->setEnabled(hostSelected >= 1);

  // start means no run and rows to test; the test menu's edit, remove and failed-host items also
  // need it, so rows cannot be removed while tests report to them.
  const bool start = !running && TestList->topLevelItemCount() > 0;
  StartBtn->setEnabled(start);
  StartTestItem->setEnabled(start);
  // Stop is also open while the timer is still starting tests, e.g. before its first tick, when
  // none is running yet.
  const bool stop = running || (Timer && Timer->isActive());
  StopBtn->setEnabled(stop);
  StopTestItem->setEnabled(stop);
  EditTestItem->setEnabled(testSelected == 1 && start);
  RemoveTestItem->setEnabled(testSelected >= 1 && start);
  DeleteFailedBtn->setEnabled(FFailedCount > 0 && start);
  RemoveFailedItem->setEnabled(FFailedCount > 0 && start);

  if (!running) {
    ProgressBar->hide();
    StatusText->setText(
        FFailedCount > 0 ? QStringLiteral("  %1 ").arg(FFailedCount) +
                               Text(FFailedCount == 1 ? "TEST_ADDRFAILED_ONE" : "TEST_ADDRFAILED")
                         : QString());
  } else {
    // Once every test has started, the last ones still run: the run is not being stopped
    // (a Stop calls every test off at once).
    ProgressBar->show();
    StatusText->setText(QStringLiteral("  ") + Text("TEST_PROGRESS"));
  }

  const int activeSelected =
      PageControl->currentWidget() == TestSheet ? testSelected : hostSelected;
  // OK needs a selection on the page in view and no running test.
  OkBtn->setEnabled(activeSelected >= 1 && !running);
  // Closing calls running tests off, so Cancel stays open to the user.
  CancelBtn->setEnabled(true);
}

// -------------------------------------------------------------------------------------------
// Server tests

QString TKVPanelHostForm::FormatResponse(int duration, QChar decimalPoint, const QString& unit) {
  const unsigned ms = unsigned(duration);
  // The milliseconds are split into seconds and a three-digit zero-padded fraction: 45 gives "0",
  // the point, "045"; 1234 gives "1", the point, "234".
  return QStringLiteral("%1%2%3 %4")
      .arg(ms / 1000)
      .arg(decimalPoint)
      .arg(ms % 1000, 3, 10, QLatin1Char('0'))
      .arg(unit);
}

QString TKVPanelHostForm::ResponseText(int duration) const {
  const QString file = Language ? Language->FileName() : QString();
  // The decimal point follows the locale named by the language file's base name.
  const QLocale locale = LocaleOfLocaleId(QFileInfo(file).completeBaseName());
  return FormatResponse(duration, locale.decimalPoint().at(0), Text("TEST_SECONDS"));
}

QString TKVPanelHostForm::FormatTestTime(platform::TDateTime dateTime) {
  // The time is turned into Unix milliseconds, then into parts, and printed as year-month-day
  // hours:minutes:seconds.
  const platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(dateTime));
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                           p.minute, p.second);
}

void TKVPanelHostForm::TestBtnClick() {
  startTests(HostList->SelectedRows());
}

void TKVPanelHostForm::TextAllBtnClick() {
  startTests(HostList->Rows());
}

void TKVPanelHostForm::startTests(const QList<QTreeWidgetItem*>& hosts) {
  // Clearing deletes the rows of the previous run; StartBtnClick then moves runId_ on, so that
  // run's workers report to nothing.
  TestList->clear();
  for (const QTreeWidgetItem* host : hosts) {
    auto* row = new QTreeWidgetItem(TestList);
    const int protocol = ItemProtocol(host);
    row->setText(tcHostname, host->text(hcName));
    row->setText(tcProtocol, host->text(hcProtocol));
    row->setData(0, kProtocolRole, protocol);
    // Until an answer arrives, Status and Response sort by protocol.
    row->setData(0, kSortKeyRole, qint64(protocol));
    row->setData(0, kRowIdRole, nextRowId_++);
    row->setForeground(tcResponse, kAnsweredColour);
    // A protocol index out of range leaves the row without a picture.
    setImage(row, ValidProtocolIndex(protocol) ? KelvaneProtocols[protocol].Image : -1);
  }
  StartBtnClick();
}

void TKVPanelHostForm::StartBtnClick() {
  // Tests of an earlier run that are still out report to nothing: their rows may be gone or
  // be rows of this run.
  ++runId_;
  runRows_.clear();
  for (QTreeWidgetItem* row : rowsOf(TestList)) {
    // The ids in display order at the start; a worker's index is its position in this list.
    runRows_.append(row->data(0, kRowIdRole).toInt());
    row->setText(tcStatus, QString());
    row->setText(tcResponse, QString());
    row->setData(0, kFailedRole, false);
  }
  ProgressBar->setMaximum(int(runRows_.size()));
  ProgressBar->setValue(0);
  PageControl->setCurrentWidget(TestSheet);
  FRunningTests = 0;
  FLastShownTest = 0;
  FFailedCount = 0;
  // -1 because TimerTimer advances it before use, so the first test is index 0.
  FNextTest = -1;
  // The first test starts on the first tick, half a second later.
  Timer->start();
  UpdateControls();
}

void TKVPanelHostForm::StopBtnClick() {
  Timer->stop();
  // Stop means stop: every test still out is called off at once, the way the service ends
  // its queries, and whatever it might still report belongs to no run. Its row shows it
  // untested, neither answered nor failed.
  if (FRunningTests > 0) {
    for (const QPointer<TATestHostThread>& worker : workers_)
      if (worker) worker->Abort();
    // Reports still under way now carry an old run number and are dropped.
    ++runId_;
    for (QTreeWidgetItem* row : rowsOf(TestList))
      if (ItemImage(row) == hiTestRunning) {
        const int protocol = ItemProtocol(row);
        // A called-off row goes back to its protocol's picture with an empty status.
        setImage(row, ValidProtocolIndex(protocol) ? KelvaneProtocols[protocol].Image : -1);
        row->setText(tcStatus, QString());
      }
    FRunningTests = 0;
  }
  UpdateControls();
}

QTreeWidgetItem* TKVPanelHostForm::testRow(int index) const {
  // Rows are found by id, so sorting during a run never sends a report to the wrong row; a removed
  // row gives nullptr.
  if (index < 0 || index >= runRows_.size()) return nullptr;
  const int id = runRows_[index];
  for (QTreeWidgetItem* row : rowsOf(TestList))
    if (row->data(0, kRowIdRole).toInt() == id) return row;
  return nullptr;
}

void TKVPanelHostForm::TimerTimer() {
  // Tests of an earlier run still hold their threads.
  workers_.removeIf([](const QPointer<TATestHostThread>& w) { return w.isNull(); });
  const auto busy =
      std::count_if(workers_.begin(), workers_.end(),
                    [](const QPointer<TATestHostThread>& w) { return !w->isFinished(); });
  // Threads still busy from earlier runs count too: with MaxRunningTests at 4 and three called-off
  // threads not yet ended, only one new test can run.
  if (std::max(FRunningTests, int(busy)) >= MaxRunningTests) return;
  ++FNextTest;
  QTreeWidgetItem* row = testRow(FNextTest);
  // A row removed since the run began is passed over.
  while (!row && FNextTest < runRows_.size()) {
    // A skipped row lowers the bar's maximum, so the bar still reaches its end.
    ProgressBar->setMaximum(std::max(0, ProgressBar->maximum() - 1));
    row = testRow(++FNextTest);
  }
  if (!row) {
    // Every test has started: the last ones still report.
    Timer->stop();
    UpdateControls();
    return;
  }
  setImage(row, hiTestRunning);
  row->setText(tcStatus, Text("TEST_CONNECTING"));
  fitNameColumns();
  ++FRunningTests;
  auto* worker =
      new TATestHostThread(FNextTest, ItemProtocol(row), row->text(tcHostname), this, StringTable);
  // Each handler compares the run it was made in with the current one and ignores an old run's
  // reports.
  const int run = runId_;
  worker->OnConnect = [this, run](TATestHostThread* s, int i) {
    if (run == runId_) TestThreadConnect(s, i);
  };
  worker->OnDisconnect = [this, run](TATestHostThread* s, int i) {
    if (run == runId_) TestThreadDisconnect(s, i);
  };
  worker->OnSuccess = [this, run](TATestHostThread* s, int i, platform::TDateTime t, int d) {
    if (run == runId_) TestThreadSuccess(s, i, t, d);
  };
  worker->OnError = [this, run](TATestHostThread* s, int i, const QString& e) {
    if (run == runId_) TestThreadError(s, i, e);
  };
  // Kept so Stop and the destructor can call the test off and wait for it.
  workers_.append(worker);
  worker->Resume();
  UpdateControls();
}

void TKVPanelHostForm::TestThreadConnect(TATestHostThread*, int index) {
  if (QTreeWidgetItem* row = testRow(index)) {
    row->setText(tcStatus, Text("TEST_CONNECTED"));
    fitNameColumns();
  }
}

void TKVPanelHostForm::TestThreadDisconnect(TATestHostThread*, int index) {
  if (QTreeWidgetItem* row = testRow(index)) {
    row->setText(tcStatus, Text("TEST_DISCONNECTED"));
    fitNameColumns();
  }
}

void TKVPanelHostForm::reported(int index, QTreeWidgetItem* row) {
  // Columns are refitted only when the row still exists.
  if (row) fitToTexts();
  // The list scrolls only forward, to a later test than any shown, so an early test answering late
  // does not jump the view back.
  if (index > FLastShownTest) {
    if (row) TestList->scrollToItem(row);
    FLastShownTest = index;
  }
  // Every report counts once, whether or not its row still exists.
  --FRunningTests;
  ProgressBar->setValue(ProgressBar->value() + 1);
  UpdateControls();
}

void TKVPanelHostForm::TestThreadSuccess(TATestHostThread*, int index, platform::TDateTime dateTime,
                                         int duration) {
  QTreeWidgetItem* row = testRow(index);
  if (row) {
    row->setText(tcStatus, Text("TEST_TIME") + u' ' + FormatTestTime(dateTime));
    setImage(row, hiTestAnswered);
    row->setText(tcResponse, ResponseText(duration));
    row->setForeground(tcResponse, kAnsweredColour);
    // From now on Status and Response sort this row by its response time.
    row->setData(0, kSortKeyRole, qint64(duration));
  }
  reported(index, row);
}

void TKVPanelHostForm::TestThreadError(TATestHostThread*, int index, const QString& error) {
  QTreeWidgetItem* row = testRow(index);
  if (row) {
    row->setText(tcStatus, Text("TEST_ERROR") + u' ' + error);
    row->setText(tcResponse, Text("TEST_FAILED"));
    row->setForeground(tcResponse, kFailedColour);
    row->setData(0, kFailedRole, true);
    setImage(row, hiTestFailed);
  }
  // A failure counts even when its row was removed.
  ++FFailedCount;
  reported(index, row);
}
