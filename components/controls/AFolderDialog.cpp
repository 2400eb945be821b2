/*
 * Maps the shell's special-folder ids onto the desktop's standard locations and shows the
 * toolkit's modal directory dialog in place of the shell's folder browser. Execute takes the start
 * folder from FolderName, or from RootID's folder when that is empty. After a choice it writes the
 * path back to FolderName, names it with DisplayName and looks that name up with
 * FindSpecialFolder. FindSpecialFolder tries each id of SpecialFolderTable through
 * SpecialFolderPath, so both tables have to agree for an id to be found.
 */
#include "components/controls/AFolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

// Order matters because FindSpecialFolder returns the first id whose folder name matches. Ids with
// no row in kSpecialFolders are skipped there. CSIDL_PERSONAL and CSIDL_MYDOCUMENTS share the
// value 5, so either entry yields the same id.
const std::array<int, 50> SpecialFolderTable{
    CSIDL_DRIVES,
    CSIDL_ADMINTOOLS,
    CSIDL_ALTSTARTUP,
    CSIDL_APPDATA,
    CSIDL_BITBUCKET,
    CSIDL_CDBURN_AREA,
    CSIDL_COMMON_ADMINTOOLS,
    CSIDL_COMMON_ALTSTARTUP,
    CSIDL_COMMON_APPDATA,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_COMMON_DOCUMENTS,
    CSIDL_COMMON_FAVORITES,
    CSIDL_COMMON_MUSIC,
    CSIDL_COMMON_PICTURES,
    CSIDL_COMMON_PROGRAMS,
    CSIDL_COMMON_STARTMENU,
    CSIDL_COMMON_STARTUP,
    CSIDL_COMMON_TEMPLATES,
    CSIDL_COMMON_VIDEO,
    CSIDL_CONTROLS,
    CSIDL_COOKIES,
    CSIDL_DESKTOP,
    CSIDL_DESKTOPDIRECTORY,
    CSIDL_DRIVES,
    CSIDL_FAVORITES,
    CSIDL_FONTS,
    CSIDL_HISTORY,
    CSIDL_INTERNET,
    CSIDL_INTERNET_CACHE,
    CSIDL_LOCAL_APPDATA,
    CSIDL_MYDOCUMENTS,
    CSIDL_MYMUSIC,
    CSIDL_MYPICTURES,
    CSIDL_MYVIDEO,
    CSIDL_NETHOOD,
    CSIDL_NETWORK,
    CSIDL_PERSONAL,
    CSIDL_PRINTERS,
    CSIDL_PRINTHOOD,
    CSIDL_PROFILE,
    CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILES_COMMON,
    CSIDL_PROGRAMS,
    CSIDL_RECENT,
    CSIDL_SENDTO,
    CSIDL_STARTMENU,
    CSIDL_STARTUP,
    CSIDL_SYSTEM,
    CSIDL_TEMPLATES,
    CSIDL_WINDOWS,
};

namespace {

// Where the desktop standards keep what a special folder holds. Ids the system has no
// counterpart for (the control panel, printers, the network neighbourhood, the system's
// own folders) are missing, so they never match a folder.
struct SpecialFolder {
  int csidl;
  QStandardPaths::StandardLocation location;
  const char* below;  // a folder below that location, or nullptr
};
// Each id has at most one row, so the first match in SpecialFolderPath is the only one. Several
// ids share a location: the desktop twice, and the generic config folder for CSIDL_APPDATA and,
// below it, for CSIDL_STARTUP.
constexpr SpecialFolder kSpecialFolders[] = {
    {CSIDL_DESKTOP, QStandardPaths::DesktopLocation, nullptr},
    {CSIDL_DESKTOPDIRECTORY, QStandardPaths::DesktopLocation, nullptr},
    {CSIDL_PERSONAL, QStandardPaths::DocumentsLocation, nullptr},
    {CSIDL_MYMUSIC, QStandardPaths::MusicLocation, nullptr},
    {CSIDL_MYPICTURES, QStandardPaths::PicturesLocation, nullptr},
    {CSIDL_MYVIDEO, QStandardPaths::MoviesLocation, nullptr},
    {CSIDL_PROFILE, QStandardPaths::HomeLocation, nullptr},
    {CSIDL_APPDATA, QStandardPaths::GenericConfigLocation, nullptr},
    {CSIDL_LOCAL_APPDATA, QStandardPaths::GenericDataLocation, nullptr},
    {CSIDL_INTERNET_CACHE, QStandardPaths::GenericCacheLocation, nullptr},
    {CSIDL_FONTS, QStandardPaths::FontsLocation, nullptr},
    {CSIDL_PROGRAMS, QStandardPaths::ApplicationsLocation, nullptr},
    {CSIDL_STARTUP, QStandardPaths::GenericConfigLocation, "autostart"},
    {CSIDL_BITBUCKET, QStandardPaths::GenericDataLocation, "Trash"},
};

}  // namespace

// Execute reads none of these six flags. Only fdf_BrowseIncludeFiles and fdf_NoNewFolderButton
// change the dialog, and both start cleared, so by default it lists folders only and lets the user
// create new ones.
TAFolderDialog::TAFolderDialog(QObject* owner) : QObject(owner) {
  Flags.set(fdf_BrowseForComputer);
  Flags.set(fdf_NewDialogStyle);
  Flags.set(fdf_ReturnOnlyFSDirs);
  Flags.set(fdf_Shareable);
  Flags.set(fdf_StatusText);
  Flags.set(fdf_UAHint);
}

TAFolderDialog::~TAFolderDialog() = default;

// Example: CSIDL_STARTUP takes the generic config location, appends "/autostart" and cleans the
// result. When the system reports no writable location, the id counts as having no folder rather
// than yielding a bare "/autostart".
QString TAFolderDialog::SpecialFolderPath(int csidl) {
  for (const SpecialFolder& f : kSpecialFolders) {
    if (f.csidl != csidl) continue;
    QString path = QStandardPaths::writableLocation(f.location);
    if (path.isEmpty()) return QString();
    if (f.below) path += u'/' + QLatin1String(f.below);
    return QDir::cleanPath(path);
  }
  return QString();
}

QString TAFolderDialog::DisplayName(const QString& path) {
  // Cleaning first drops a trailing separator, so "/home/u/Music/" gives "Music" and not the empty
  // name QFileInfo would return.
  const QString clean = QDir::cleanPath(path);
  if (clean == u"/") return clean;
  return QFileInfo(clean).fileName();
}

// Only the last component is compared, so any folder named like a special folder's own (for
// example a second "Music" elsewhere) yields that folder's id.
int TAFolderDialog::FindSpecialFolder(const QString& name) {
  for (int id : SpecialFolderTable) {
    const QString path = SpecialFolderPath(id);
    if (path.isEmpty()) continue;
    if (DisplayName(path).compare(name, Qt::CaseInsensitive) == 0) return id;
  }
  return 0;
}

QWidget* TAFolderDialog::ownerWindow() const {
  // The first widget ancestor decides, and its top-level window owns the dialog. With no widget
  // ancestor, the active window is used, which may be null.
  for (QObject* o = parent(); o; o = o->parent())
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window();
  return QApplication::activeWindow();
}

bool TAFolderDialog::Execute() {
  const QString start = FolderName;
  // Cleared before the dialog opens, so a cancel leaves FolderName empty and FolderID 0;
  // FolderDesc is not touched on that path.
  FolderName.clear();
  folderId_ = 0;

  QFileDialog browser(ownerWindow(), Title);
  browser.setFileMode(QFileDialog::Directory);
  browser.setAcceptMode(QFileDialog::AcceptOpen);
  QFileDialog::Options options;
  if (!Flags.test(fdf_BrowseIncludeFiles)) options |= QFileDialog::ShowDirsOnly;
  if (Flags.test(fdf_NoNewFolderButton)) options |= QFileDialog::ReadOnly;
  browser.setOptions(options);
  // The start folder is the one given, else the root the caller named.
  QString startDir = start;
  // RootID's default is the desktop id 0, which fails this test, so by default the dialog opens on
  // the toolkit's own choice of folder.
  if (startDir.isEmpty() && RootID > 0) startDir = SpecialFolderPath(RootID);
  // A start folder that does not exist is ignored rather than passed to the dialog.
  if (!startDir.isEmpty() && QFileInfo(startDir).isDir()) browser.setDirectory(startDir);

  if (browser.exec() != QDialog::Accepted) return false;
  const QStringList chosen = browser.selectedFiles();
  const QString path = chosen.isEmpty() ? QString() : QDir::cleanPath(chosen.first());
  folderDesc_ = path.isEmpty() ? QString() : DisplayName(path);
  FolderName = path;
  folderId_ = FindSpecialFolder(folderDesc_);
  return true;
}
