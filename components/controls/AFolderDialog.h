#pragma once
// Lets the user pick a folder. The browser is the toolkit's folder dialog; the component keeps
// the shell browser's interface (start folder in, chosen folder, its display name and the
// special folder it names out) so its users need not know which browser shows.
//
// Special folders are the shell's CSIDL ids; on this system an id stands for the folder the
// desktop standards give it (the user's documents, music, home, ...) and ids without such a
// folder have none.
#include <QObject>
#include <QString>
#include <array>
#include <bitset>
#include <cstdint>

class QWidget;

// Browser options.
enum TAFolderDialogFlag : uint8_t {
  fdf_BrowseForComputer,
  fdf_BrowseForPrinter,
  fdf_BrowseIncludeFiles,
  fdf_BrowseIncludeUrls,
  fdf_DontGoBelowDomain,
  fdf_EditBox,
  fdf_NewDialogStyle,
  fdf_NoNewFolderButton,
  fdf_NoTranslateTargets,
  fdf_ReturnFSAncestors,
  fdf_ReturnOnlyFSDirs,
  fdf_Shareable,
  fdf_StatusText,
  fdf_UAHint,
  fdf_UseNewUI,
  fdf_Validate,
};
using TAFolderDialogFlags = std::bitset<16>;

// The shell's special-folder ids the component knows.
enum TACsidl : int {
  CSIDL_DESKTOP = 0x0000,
  CSIDL_INTERNET = 0x0001,
  CSIDL_PROGRAMS = 0x0002,
  CSIDL_CONTROLS = 0x0003,
  CSIDL_PRINTERS = 0x0004,
  CSIDL_PERSONAL = 0x0005,
  CSIDL_MYDOCUMENTS = 0x0005,
  CSIDL_FAVORITES = 0x0006,
  CSIDL_STARTUP = 0x0007,
  CSIDL_RECENT = 0x0008,
  CSIDL_SENDTO = 0x0009,
  CSIDL_BITBUCKET = 0x000a,
  CSIDL_STARTMENU = 0x000b,
  CSIDL_MYMUSIC = 0x000d,
  CSIDL_MYVIDEO = 0x000e,
  CSIDL_DESKTOPDIRECTORY = 0x0010,
  CSIDL_DRIVES = 0x0011,
  CSIDL_NETWORK = 0x0012,
  CSIDL_NETHOOD = 0x0013,
  CSIDL_FONTS = 0x0014,
  CSIDL_TEMPLATES = 0x0015,
  CSIDL_COMMON_STARTMENU = 0x0016,
  CSIDL_COMMON_PROGRAMS = 0x0017,
  CSIDL_COMMON_STARTUP = 0x0018,
  CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019,
  CSIDL_APPDATA = 0x001a,
  CSIDL_PRINTHOOD = 0x001b,
  CSIDL_LOCAL_APPDATA = 0x001c,
  CSIDL_ALTSTARTUP = 0x001d,
  CSIDL_COMMON_ALTSTARTUP = 0x001e,
  CSIDL_COMMON_FAVORITES = 0x001f,
  CSIDL_INTERNET_CACHE = 0x0020,
  CSIDL_COOKIES = 0x0021,
  CSIDL_HISTORY = 0x0022,
  CSIDL_COMMON_APPDATA = 0x0023,
  CSIDL_WINDOWS = 0x0024,
  CSIDL_SYSTEM = 0x0025,
  CSIDL_PROGRAM_FILES = 0x0026,
  CSIDL_MYPICTURES = 0x0027,
  CSIDL_PROFILE = 0x0028,
  CSIDL_PROGRAM_FILES_COMMON = 0x002b,
  CSIDL_COMMON_TEMPLATES = 0x002d,
  CSIDL_COMMON_DOCUMENTS = 0x002e,
  CSIDL_COMMON_ADMINTOOLS = 0x002f,
  CSIDL_ADMINTOOLS = 0x0030,
  CSIDL_COMMON_MUSIC = 0x0035,
  CSIDL_COMMON_PICTURES = 0x0036,
  CSIDL_COMMON_VIDEO = 0x0037,
  CSIDL_CDBURN_AREA = 0x003b,
};

// The ids FindSpecialFolder tries, in its order (the drives folder stands twice).
extern const std::array<int, 50> SpecialFolderTable;

class TAFolderDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString FolderName MEMBER FolderName)
  Q_PROPERTY(int RootID MEMBER RootID)
  Q_PROPERTY(QString FolderDesc READ FolderDesc)
  Q_PROPERTY(int FolderID READ FolderID)
  Q_PROPERTY(QString Title MEMBER Title)

 public:
  explicit TAFolderDialog(QObject* owner = nullptr);
  ~TAFolderDialog() override;

  // Before Execute the folder the browser opens on; after a choice the chosen folder.
  QString FolderName;
  // Special folder the browser starts in when FolderName names none; 0 or less: none.
  int RootID = CSIDL_DESKTOP;
  QString Title;
  TAFolderDialogFlags Flags;

  // Display name of the folder chosen last.
  const QString& FolderDesc() const { return folderDesc_; }
  // The special folder whose display name equals the chosen folder's; 0 when none.
  int FolderID() const { return folderId_; }

  // Shows the browser modally; true when the user chose a folder. FolderName is emptied
  // first and holds the choice afterwards.
  bool Execute();

  // The first id of SpecialFolderTable whose folder's display name equals name, compared
  // without regard to case; 0 when none does.
  static int FindSpecialFolder(const QString& name);
  // The folder an id stands for on this system; empty when it has none.
  static QString SpecialFolderPath(int csidl);
  // The name the browser shows for a folder: its last component ("/" for the root).
  static QString DisplayName(const QString& path);

 private:
  QWidget* ownerWindow() const;

  QString folderDesc_;
  int folderId_ = 0;
};
