#pragma once
// Windows that fit the screen they open on: on a small screen, or at a large scale factor,
// a dialog takes the room the screen offers instead of its designed size, and can be made
// smaller down to what still shows its buttons (its pages scroll).
#include <QSize>

class QWidget;

// The room the screen of window (or of its parent) leaves for a window's inside: the
// available area less the window manager's frame (before the first showing, room for a
// title bar and borders).
QSize RoomOnScreen(const QWidget* window);

// Sizes window to designed where the room allows, else to the room; least (bounded by the
// room too) is the smallest it can be made. largest limits growing (QWIDGETSIZE_MAX: none).
void FitToScreen(QWidget* window, const QSize& designed, const QSize& least,
                 const QSize& largest);
