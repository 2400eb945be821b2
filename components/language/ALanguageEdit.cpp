#include "components/language/ALanguageEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "components/language/ALanguage.h"
#include "components/language/ALanguageForm.h"
#include "components/language/ALanguagePrivate.h"

using namespace alang;

TALanguageEdit::~TALanguageEdit() {
  if (hookInstalled_) SetApplicationOnMessage(keptHandler_);
  if (handCursor_) QApplication::restoreOverrideCursor();
}

void TALanguageEdit::EnableHook() {
  if (!lang_.Primary) return;
  if (lang_.EditMode()) {
    if (hookInstalled_) return;
    keptHandler_ = ApplicationOnMessage();
    // The language component owns this hook and takes the handler back before it goes.
    QPointer<TALanguage> self(&lang_);
    SetApplicationOnMessage([self, this](QObject* receiver, QEvent* msg, bool& handled) {
      if (self) OnWindowHook(receiver, msg, handled);
    });
    hookInstalled_ = true;
  } else if (hookInstalled_) {
    SetApplicationOnMessage(keptHandler_);
    keptHandler_ = TMessageEvent();
    hookInstalled_ = false;
  }
}

void TALanguageEdit::OnWindowHook(QObject* Receiver, QEvent* Msg, bool& Handled) {
  if (!lang_.EditMode() || !Receiver->isWidgetType()) return;
  switch (Msg->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // The state of Shift and Ctrl once this key message is through: a modifier key's own
      // message reports the state without its own change.
      auto* key = static_cast<QKeyEvent*>(Msg);
      Qt::KeyboardModifiers down = key->modifiers();
      const bool pressed = Msg->type() == QEvent::KeyPress;
      for (auto [k, m] : {std::pair{Qt::Key_Shift, Qt::ShiftModifier},
                          std::pair{Qt::Key_Control, Qt::ControlModifier}})
        if (key->key() == k) down.setFlag(m, pressed);
      const Qt::KeyboardModifiers both = Qt::ShiftModifier | Qt::ControlModifier;
      if ((down & both) == both) {
        if (!handCursor_) {
          QApplication::setOverrideCursor(Qt::PointingHandCursor);
          handCursor_ = true;
        }
      } else if (handCursor_) {
        QApplication::restoreOverrideCursor();
        handCursor_ = false;
      }
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(Msg);
      if (mouse->button() != Qt::LeftButton || !handCursor_) break;
      Handled = true;
      QApplication::restoreOverrideCursor();
      handCursor_ = false;
      auto* clicked = static_cast<QWidget*>(Receiver);
      QWidget* top = clicked->window();
      const QPoint at = mouse->globalPosition().toPoint();
      QObject* form = lang_.OwnerForm();
      auto* formWidget = qobject_cast<QWidget*>(form);
      if (formWidget && formWidget->window() == top) {
        EditControl(lang_, clicked, at);
        break;
      }
      for (QObject* other : openForms()) {
        if (other != top) continue;
        for (QObject* c : owned(other))
          if (auto* lang = qobject_cast<TALanguage*>(c); lang && !lang->objectName().isEmpty()) {
            EditControl(*lang, clicked, at);
            return;
          }
        return;
      }
      break;
    }
    default:
      break;
  }
}

void TALanguageEdit::EditControl(TALanguage& Language, QWidget* Window, const QPoint& Point) {
  QObject* form = Language.OwnerForm();
  if (!form) return;
  // The clicked control is the clicked widget, or the nearest of its parents that is a named
  // component of the form (a click inside a list view lands on its viewport); else the form.
  const QList<QObject*> components = owned(form);
  QObject* target = form;
  if (Window) {
    QWidget* at = Window;
    if (QWidget* child = Window->childAt(Window->mapFromGlobal(Point))) at = child;
    for (QWidget* w = at; w && w != form; w = w->parentWidget())
      if (!w->objectName().isEmpty() && components.contains(w)) {
        target = w;
        break;
      }
  }
  const TAControl control(target);
  auto* dialog = new TALanguageForm(qobject_cast<QWidget*>(form));
  dialog->NameLabel->setText(target->objectName());
  dialog->ClassLabel->setText(QString::fromLatin1(target->metaObject()->className()));
  dialog->CaptionMemo->setPlainText(control.Text());
  dialog->HintMemo->setPlainText(control.Hint());
  const int result = dialog->exec();
  // The memo's lines as the control takes them: line breaks between lines, none after the
  // last, so confirming an unchanged one-line caption leaves it as it was.
  const QString text = dialog->CaptionMemo->toPlainText();
  const QString hint = dialog->HintMemo->toPlainText();
  delete dialog;
  if (result == 1) {
    control.SetText(text);
    control.SetHint(hint);
  } else if (result == 6 && !Language.Save()) {
    // The translator's work is only in this profile: a save that did not happen must not
    // look like one that did.
    QMessageBox::warning(qobject_cast<QWidget*>(form), QApplication::applicationName(),
                         QStringLiteral("The language profile could not be saved to %1.")
                             .arg(Language.ProfileFileName()));
  }
}
