// A program guarded by the single-instance component, for the guard's tests:
//   kvtest-singleinstance TITLE USE_PREVIOUS(0|1) [minimized]
// It prints "ready" once its event loop runs, "already-open" when the guard fires,
// "restored" when a later copy brings its minimized window back, "shown" when its own
// window reaches the screen; and ends with status 0.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "components/controls/ASingleInstance.h"

namespace {

void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

class Watch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::WindowStateChange && !w->isMinimized()) say("restored");
    if (e->type() == QEvent::Expose && w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen))
      say("shown");
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromLocal8Bit(argv[1]));
  QWidget form;
  Watch watch;
  form.installEventFilter(&watch);
  TASingleInstance guard(&form);
  guard.UsePreviousInstance = std::strcmp(argv[2], "1") == 0;
  guard.OnAlreadyOpen = [](QObject*) { say("already-open"); };
  guard.Loaded();
  if (argc > 3 && std::strcmp(argv[3], "minimized") == 0)
    form.showMinimized();
  else
    form.show();
  QTimer::singleShot(0, [] { say("ready"); });
  return app.exec();
}
