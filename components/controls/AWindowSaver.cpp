/*
 * Keeps a form's placement under RegistryPath\SubKey in the hive that RootKey selects. A parent
 * that is a window when the saver is constructed gets its events filtered: its first Show restores
 * the placement and each Close saves it. Loaded and SetRegistryPath restore outside the filter,
 * and restored_ keeps the automatic restore to one time. Restore reads five integers and keeps
 * them within the primary screen; when nothing was stored and AutoInit is set, it uses
 * InitialBounds instead. Save writes the state first, and writes the bounds only for a window that
 * is neither maximized nor full screen.
 */
#include "components/controls/AWindowSaver.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/registry/registry.h"

namespace {

// A root with available false is never opened for reading or writing.
struct Root {
  bool available;
  platform::Hive hive;
  const char* prefix;  // where the root's keys live in that hive
};

// Classes-root keys are kept under Software\Classes of the local machine, and any unlisted value
// falls back to the current user.
Root rootOf(TARegKeyType type) {
  switch (type) {
    case rktLocalMachine:
      return {true, platform::Hive::LocalMachine, ""};
    case rktClassesRoot:
      return {true, platform::Hive::LocalMachine, "Software\\Classes\\"};
    case rktUsers:
      return {false, platform::Hive::CurrentUser, ""};
    case rktCurrentUser:
    default:
      return {true, platform::Hive::CurrentUser, ""};
  }
}

// Without a primary screen the size is 0×0, and Restore's bounds checks then reject every stored
// left and top.
QSize screenSize() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().size() : QSize(0, 0);
}

}  // namespace

TAWindowSaver::TAWindowSaver(QObject* owner) : QObject(owner) {
  if (QWidget* f = form()) {
    hooked_ = f;
    f->installEventFilter(this);
  }
}

// hooked_ is a QPointer, so a form that is already destroyed leaves it null and no filter is
// removed.
TAWindowSaver::~TAWindowSaver() {
  if (hooked_) hooked_->removeEventFilter(this);
}

QWidget* TAWindowSaver::form() const {
  auto* w = qobject_cast<QWidget*>(parent());
  return w && w->isWindow() ? w : nullptr;
}

bool TAWindowSaver::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hooked_) {
    // The first show stands for the window's creation.
    if (event->type() == QEvent::Show && AutoRestore && !restored_) {
      Restore();
      restored_ = true;
    } else if (event->type() == QEvent::Close && AutoSave) {
      Save();
    }
  }
  // The event is never swallowed, so the form still shows and closes as usual.
  return QObject::eventFilter(watched, event);
}

void TAWindowSaver::Loaded() {
  if (AutoRestore && !restored_) {
    Restore();
    restored_ = true;
  }
}

void TAWindowSaver::SetRegistryPath(const std::string& value) {
  if (value == registryPath_) return;
  registryPath_ = value;
  // The new path is restored at once and restored_ is set, so the next first Show does not restore
  // a second time.
  Restore();
  restored_ = true;
}

void TAWindowSaver::Restore() {
  QWidget* f = form();
  if (registryPath_.empty() || !f) return;
  Notes.clear();
  const Root root = rootOf(RootKey);
  platform::Registry reg(root.hive);
  bool nothingStored = true;
  // With an empty prefix, the path "Software\\App" and SubKey "Window", the key opened is
  // "Software\\App\\Window".
  if (root.available && reg.openKeyReadOnly(root.prefix + registryPath_ + "\\" + SubKey)) {
    int values[5] = {0, 0, 0, 0, 0};  // Left, Top, Width, Height, State
    const char* names[5] = {"Left", "Top", "Width", "Height", "State"};
    const bool wanted[5] = {SaveOptions.Left, SaveOptions.Top, SaveOptions.Width,
                            SaveOptions.Height, SaveOptions.WindowState};
    // A value of another type counts as not stored, with its line in Notes.
    for (int i = 0; i < 5; ++i) {
      // One value read is enough to clear nothingStored, even a value whose option is off.
      if (const auto value = reg.readIntegerOrNote(names[i], Notes)) {
        values[i] = *value;
        nothingStored = false;
      }
    }
    const auto [left, top, width, height, stateValue] = values;
    // Only the low byte of State counts: 2 maximizes the form, 0 makes it normal, and any other
    // value leaves the state alone.
    const int state = stateValue & 0xFF;
    const QSize screen = screenSize();
    QPoint pos = f->pos();
    QSize size = f->size();
    if (wanted[0] && left >= 0 && left < screen.width()) pos.setX(left);
    if (wanted[1] && top >= 0 && top < screen.height()) pos.setY(top);
    // Width is cut to what fits right of the stored left, even when that left was not applied:
    // left 200 on a 1920-wide screen caps the width at 1720.
    if (wanted[2] && width > 0) size.setWidth(std::min(width, screen.width() - left));
    if (wanted[3] && height > 0) size.setHeight(std::min(height, screen.height() - top));
    if (!nothingStored) {
      f->move(pos);
      f->resize(size);
    }
    if (!nothingStored && wanted[4] && (state == 0 || state == 2)) {
      const Qt::WindowState target = state == 2 ? Qt::WindowMaximized : Qt::WindowNoState;
      // A form that is not shown yet takes the state for its showing.
      if (f->isVisible())
        state == 2 ? f->showMaximized() : f->showNormal();
      else
        f->setWindowState((f->windowState() &
                           ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) |
                          target);
    }
  }
  // This also runs when the root is unavailable or the key did not open, because nothingStored is
  // still true then.
  if (nothingStored && AutoInit && InitOptions.Scale > 1) {
    const QRect r = InitialBounds(screenSize(), InitOptions);
    f->move(r.topLeft());
    f->resize(r.size());
  }
}

QRect TAWindowSaver::InitialBounds(const QSize& screen, const TAWindowInitOptions& o) {
  // A 1920×1080 screen at Scale 80 gives 1536×864; MaxWidth 1280 cuts the width, and the form is
  // centred at (320, 108) with size 1280×864.
  int w = screen.width() * o.Scale / 100;
  int h = screen.height() * o.Scale / 100;
  if (o.MinWidth > 0 && w < o.MinWidth) w = o.MinWidth;
  if (o.MaxWidth > 0 && w > o.MaxWidth) w = o.MaxWidth;
  if (o.MinHeight > 0 && h < o.MinHeight) h = o.MinHeight;
  if (o.MaxHeight > 0 && h > o.MaxHeight) h = o.MaxHeight;
  return QRect((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
}

void TAWindowSaver::Save() {
  QWidget* f = form();
  if (registryPath_.empty() || !f) return;
  const Root root = rootOf(RootKey);
  if (!root.available) return;
  platform::Registry reg(root.hive);
  if (!reg.openKey(root.prefix + registryPath_ + "\\" + SubKey, true)) return;
  const Qt::WindowStates state = f->windowState();
  // A minimized form stores nothing, not even its state.
  if (state & Qt::WindowMinimized) return;
  try {
    // Full screen is stored as maximized, as value 2.
    const bool maximized = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (SaveOptions.WindowState) reg.writeInteger("State", maximized ? 2 : 0);
    if (maximized) return;  // the normal bounds stored before stay
    if (SaveOptions.Left) reg.writeInteger("Left", f->x());
    if (SaveOptions.Top) reg.writeInteger("Top", f->y());
    if (SaveOptions.Width) reg.writeInteger("Width", f->width());
    if (SaveOptions.Height) reg.writeInteger("Height", f->height());
  } catch (const std::exception&) {
    // A refused write leaves the stored placement as it was.
  }
}
