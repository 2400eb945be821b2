/*
 * Gives the components of a form help-context numbers and stores them in a context file that holds
 * one entry per form and application. Save first collects the numbers already in use across the
 * form, then builds a tab-separated control list. Components without a number get fresh ones above
 * BaseValue in that list. Save then rewrites the file with the other entries kept. Load finds this
 * form's entry and gives its numbers to components that have none. After each operation a Primary
 * manager pushes its FileName and Application to the managers of other live forms, which it finds
 * through a shared registry.
 */
#include "components/controls/AHelpContextManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaProperty>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "components/controls/detail/Entry.h"
#include "components/language/ASimpleLanguage.h"
#include "components/system/AReplaceFile.h"
#include "platform/files/files.h"
#include "platform/files/recordfields.h"

namespace {

using namespace kv::helpcontext;
using namespace platform::record;

// Registry of every manager alive; the constructor adds and the destructor removes, so handOn only
// sees existing managers.
std::vector<TAHelpContextManager*>& liveManagers() {
  static std::vector<TAHelpContextManager*> list;
  return list;
}

QList<QObject*> owned(QObject* owner) {
  return TASimpleLanguage::OwnedComponents(owner);
}

QObject* formOf(QObject* o) {
  // Climbs to the first window widget, or else to the topmost ancestor. It is null only when o
  // itself has no parent.
  QObject* f = o->parent();
  while (f && !(f->isWidgetType() && static_cast<QWidget*>(f)->isWindow()) && f->parent())
    f = f->parent();
  return f;
}

// A component's caption: what the class library calls Caption (a label's or button's text, a
// group's title, a menu item's text, a form's title); empty for anything else.
QString captionOf(const QObject* o) {
  // A declared "caption" property wins over the class checks below, and the window title over
  // button or label text.
  if (o->metaObject()->indexOfProperty("caption") >= 0) return o->property("caption").toString();
  if (auto* w = qobject_cast<const QWidget*>(o); w && w->isWindow()) return w->windowTitle();
  if (qobject_cast<const QAbstractButton*>(o) || qobject_cast<const QLabel*>(o))
    return o->property("text").toString();
  if (auto* g = qobject_cast<const QGroupBox*>(o)) return g->title();
  if (auto* m = qobject_cast<const QMenu*>(o)) return m->title();
  if (auto* a = qobject_cast<const QAction*>(o)) return a->text();
  return QString();
}

// The next whole entry; false at the end, at a truncated header or at a negative length. A
// list that runs past the end of the file is taken as far as the file goes.
bool readEntry(const std::string& d, std::size_t& pos, Entry& e) {
  // Example: the header's length says 100 but only 40 bytes follow. The list takes those 40, the
  // header is rewritten to 40 so a resave stays consistent, pos reaches the end, and the next call
  // returns false.
  if (pos >= d.size() || d.size() - pos < kHeaderSize) return false;
  e.header = d.substr(pos, kHeaderSize);
  const int32_t n = GetInt32(e.header, kLengthAt);
  if (n < 0) return false;
  pos += kHeaderSize;
  const std::size_t take = std::min<std::size_t>(std::size_t(n), d.size() - pos);
  e.list = d.substr(pos, take);
  PutInt32(e.header, kLengthAt, int32_t(take));
  pos += take;
  return true;
}

}  // namespace

TAHelpContextManager::TAHelpContextManager(QObject* owner) : QObject(owner) {
  liveManagers().push_back(this);
}

TAHelpContextManager::~TAHelpContextManager() {
  std::erase(liveManagers(), this);
}

QObject* TAHelpContextManager::form() const {
  return formOf(const_cast<TAHelpContextManager*>(this));
}

// A component with neither property reads as 0, the same as unnumbered, because an absent property
// gives an invalid variant.
int TAHelpContextManager::HelpContextOf(const QObject* c) {
  if (c->metaObject()->indexOfProperty("HelpContext") >= 0 ||
      c->dynamicPropertyNames().contains("HelpContext"))
    return c->property("HelpContext").toInt();
  return c->property("Tag").toInt();
}

void TAHelpContextManager::SetHelpContextOf(QObject* c, int context) {
  if (c->metaObject()->indexOfProperty("HelpContext") >= 0 ||
      c->dynamicPropertyNames().contains("HelpContext"))
    c->setProperty("HelpContext", context);
  else
    c->setProperty("Tag", context);
}

bool TAHelpContextManager::ask(const QString& text, const QString& caption) {
  if (Ask) return Ask(text, caption);
  return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

// Recurses through owned components, skipping unnamed ones and the manager itself. Numbers handed
// out on the writing pass go only into the list; the components keep their own values.
void TAHelpContextManager::SaveControls(QObject* Component, bool Collect) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c == this) continue;
    const int context = HelpContextOf(c);
    if (Collect) {
      if (context > 0) inUse_.push_back(std::to_string(context));
    } else {
      int number = context;
      if (number <= 0) {
        // Example: BaseValue 10000 and Increment 10 start next_ at 10010. If 10010 is already in
        // use, this component gets 10020 and next_ moves to 10030. next_ only grows, so fresh
        // numbers never repeat each other.
        while (std::find(inUse_.begin(), inUse_.end(), std::to_string(next_)) != inUse_.end())
          next_ += Increment;
        number = next_;
        next_ += Increment;
      }
      // Each entry reads name.Class."caption".number followed by a tab; LoadControls parses this
      // back.
      list_ += c->objectName().toStdString() + '.' + c->metaObject()->className() + ".\"" +
               captionOf(c).toStdString() + "\"." + std::to_string(number) + '\t';
    }
    SaveControls(c, Collect);
  }
}

bool TAHelpContextManager::Save() {
  QObject* f = form();
  if (!Designing || FileName.isEmpty() || !f) return false;
  if (!ask("Save to Context File '" + FileName + "'?", QStringLiteral("Save?"))) return false;
  std::string header(kHeaderSize, '\0');
  PutText(header, kAppAt, kNameWidth, Application.toStdString());
  PutText(header, kFormAt, kNameWidth, f->objectName().toStdString());
  PutText(header, kClassAt, kNameWidth, f->metaObject()->className());
  PutText(header, kCaptionAt, kCaptionWidth, captionOf(f).toStdString());
  const int formContext = HelpContextOf(f);
  // A form without its own number is filed under BaseValue, which is why numbering for controls
  // starts one Increment above it.
  PutInt32(header, kContextAt, formContext > 0 ? formContext : BaseValue);

  inUse_.clear();
  // Collecting over the whole form must come before numbering, or a fresh number could repeat one
  // that a later component already holds.
  SaveControls(f, true);
  next_ = BaseValue + Increment;
  list_.clear();
  SaveControls(f, false);
  // The length is written only now, once the list is complete.
  PutInt32(header, kLengthAt, int32_t(list_.size()));

  const std::string path = platform::toNativeSeparators(FileName.toStdString());
  std::string old, out;
  bool saved = false;
  // The other forms' entries stay: a file that is there but cannot be read is not replaced by
  // this form's alone.
  if (platform::readFile(path, old) || errno == ENOENT) {
    std::size_t pos = 0;
    Entry e;
    while (readEntry(old, pos, e))
      if (e.form() != f->objectName() || e.app() != Application) out += e.header + e.list;
    out += header + list_;
    saved = acomp::ReplaceFileVia(path, out);
  }
  // errno is kept across handOn so the caller still sees the error from reading or replacing the
  // file.
  const int error = errno;
  if (Primary) handOn(false);
  errno = error;
  return saved;
}

void TAHelpContextManager::LoadControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c == this) continue;
    const std::string key =
        c->objectName().toStdString() + '.' + c->metaObject()->className() + '.';
    // A match right after a tab is preferred, so that "Button1." does not hit inside "xButton1.".
    // The unanchored search covers the list's first entry, which has no tab before it.
    std::size_t at = list_.find('\t' + key);
    if (at != std::string::npos)
      at += 1 + key.size();
    else if ((at = list_.find(key)) != std::string::npos)
      at += key.size();
    if (at != std::string::npos) {
      const std::size_t end = list_.find('\t', at);
      const std::string item = list_.substr(at, end == std::string::npos ? end : end - at);
      // The last dot is taken so that dots inside the caption do not matter. For example,
      // "\"O.K.\".10020" gives "10020"; text that is not a number gives 0.
      const std::size_t dot = item.rfind('.');
      const QString digits =
          QString::fromStdString(dot == std::string::npos ? item : item.substr(dot + 1));
      bool ok = false;
      const int number = digits.toInt(&ok);
      // A number already held by the component is never overwritten.
      if (HelpContextOf(c) <= 0) SetHelpContextOf(c, ok ? number : 0);
    }
    LoadControls(c);
  }
}

void TAHelpContextManager::Load(bool Apply) {
  QObject* f = form();
  if (!Designing || FileName.isEmpty() || !f) return;
  if (!ask("Load from Context File '" + FileName + "'?", QStringLiteral("Load?"))) return;
  std::string data;
  // With Apply false nothing is read, but a Primary manager still hands its settings on.
  if (Apply && platform::readFile(platform::toNativeSeparators(FileName.toStdString()), data)) {
    std::size_t pos = 0;
    Entry e;
    // Only the first entry for this application and form is used.
    while (readEntry(data, pos, e)) {
      if (e.app() != Application || e.form() != f->objectName()) continue;
      if (HelpContextOf(f) <= 0) SetHelpContextOf(f, GetInt32(e.header, kContextAt));
      list_ = e.list;
      LoadControls(f);
      break;
    }
  }
  if (Primary) handOn(false);
}

void TAHelpContextManager::ResetControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c == this) continue;
    SetHelpContextOf(c, 0);
    ResetControls(c);
  }
}

void TAHelpContextManager::Reset() {
  QObject* f = form();
  if (!Designing || !f) return;
  if (!ask(QStringLiteral("Reset all Context ID's"), QStringLiteral("Reset?"))) return;
  SetHelpContextOf(f, 0);
  ResetControls(f);
  if (Primary) handOn(true);
}

void TAHelpContextManager::handOn(bool deep) {
  QObject* own = form();
  const QString name = own ? own->objectName() : QString();
  QList<QObject*> forms;
  for (TAHelpContextManager* m : liveManagers()) {
    QObject* f = m->form();
    // Its own form and forms that share its name are left out, and each form is visited only once
    // even if it has several managers.
    if (f && f != own && f->objectName() != name && !forms.contains(f)) forms << f;
  }
  for (QObject* f : forms) shareWith(f, false, deep);
}

void TAHelpContextManager::shareWith(QObject* Form, bool Take, bool deep) {
  if (!Form) return;
  QList<QObject*> candidates = owned(Form);
  // Deep also reaches managers owned by the form's components, not only those the form owns
  // directly.
  if (deep) {
    const QList<QObject*> direct = candidates;
    for (QObject* c : direct) candidates += owned(c);
  }
  for (QObject* c : candidates) {
    // dynamic_cast, because the class is declared without Q_OBJECT and so qobject_cast could not
    // recognise it.
    auto* m = dynamic_cast<TAHelpContextManager*>(c);
    if (!m || m == this || m->objectName().isEmpty()) continue;
    if (Take) {
      // When taking, the first primary manager found supplies both values and the search stops.
      // When giving, every named manager found receives them.
      if (!m->Primary) continue;
      FileName = m->FileName;
      Application = m->Application;
      return;
    }
    m->FileName = FileName;
    m->Application = Application;
  }
}

void TAHelpContextManager::UpdateFormContext(QObject* Form, bool Take) {
  shareWith(Form, Take, false);
}

void TAHelpContextManager::SaveFormContext(QObject* Form, bool Take) {
  shareWith(Form, Take, false);
}

void TAHelpContextManager::ResetFormContext(QObject* Form, bool Take) {
  // The only one of the three that also reaches managers one level deeper.
  shareWith(Form, Take, true);
}
