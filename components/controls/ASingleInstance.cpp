#include "components/controls/ASingleInstance.h"

#include <QApplication>
#include <QWidget>

#include "platform/winmsg/winmsg.h"

namespace winmsg = platform::winmsg;

namespace {

QString applicationTitle() {
  const QString t = QGuiApplication::applicationDisplayName();
  return t.isEmpty() ? QCoreApplication::applicationName() : t;
}

// The program's main window: the first top-level form that is shown, else the first one.
QWidget* mainWindow() {
  QWidget* first = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
    if (w->isVisible()) return w;
    if (!first) first = w;
  }
  return first;
}

}  // namespace

TASingleInstance::TASingleInstance(QObject* owner) : QObject(owner) {}

TASingleInstance::~TASingleInstance() = default;

std::string TASingleInstance::WindowClass() {
  return "TApplication:" + applicationTitle().toStdString();
}

void TASingleInstance::Loaded() {
  mutex_ = std::make_unique<winmsg::NamedMutex>(applicationTitle().toStdString());
  if (mutex_->isValid() && !mutex_->alreadyExisted()) {
    // The first copy: its application window is what later copies look for.
    window_ = std::make_unique<winmsg::WindowEndpoint>(WindowClass(),
                                                       [](const winmsg::Message& m) -> intptr_t {
                                                         if (m.msg != kShowInstance) return 0;
                                                         if (QWidget* w = mainWindow()) {
                                                           if (w->isMinimized())
                                                             w->showNormal();
                                                           else
                                                             w->raise();
                                                           w->activateWindow();
                                                         }
                                                         return 1;
                                                       });
    // Without its window no later copy finds this one: that is said, not run past.
    if (!window_->isOpen()) errorText_ = window_->errorText();
    return;
  }
  if (!mutex_->isValid()) {
    errorText_ = mutex_->errorText();
    if (errorText_.empty()) errorText_ = "the single-instance lock cannot be taken";
  } else if (OnAlreadyOpen) {
    OnAlreadyOpen(this);
  }
  if (UsePreviousInstance && !Failed()) {
    // This copy's own window is not registered, so the search cannot find itself.
    if (auto previous = winmsg::findWindow(WindowClass()))
      winmsg::postMessage(*previous, kShowInstance, 0, 0);
  }
  terminated_ = true;
  // The main form is kept off the screen and the event loop ends as soon as it runs.
  if (auto* form = qobject_cast<QWidget*>(parent()); form && form->isWindow())
    form->setAttribute(Qt::WA_DontShowOnScreen, true);
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}
