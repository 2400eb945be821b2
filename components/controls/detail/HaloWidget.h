#pragma once
// The lamp's glow, private to TALed.
#include <QPointer>
#include <QWidget>

class TALed;

namespace kv::controls {

// The glow: a widget on the lamp's parent, above its siblings, that adds the lamp's colour to
// what lies beneath, strongest at the centre and fading to the edge of its ellipse.
class HaloWidget : public QWidget {
 public:
  HaloWidget(TALed* led, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<TALed> led_;
};

}  // namespace kv::controls
