#pragma once
// Windows that fit the screen they open on: on a small screen, or at a large scale factor,
// a dialog takes the room the screen offers instead of its designed size, and can be made
// smaller down to what still shows its buttons (its pages scroll). Every window, the first
// time it opens as every time, lies inside the screen's available area with its frame.
#include <QRect>
#include <QSize>

class QWidget;

// The frame the window manager puts round a window: the one it has once it is framed, else
// room for a title bar and borders (a window being shown has no frame yet).
QSize FrameAllowance(const QWidget* window);

// The room the screen of window (or of its parent) leaves for a window's inside: the
// available area less the window's frame.
QSize RoomOnScreen(const QWidget* window);

// Sizes window to designed where the room allows, else to the room; least (bounded by the
// room too) is the smallest it can be made. largest limits growing (QWIDGETSIZE_MAX: none).
// The window is then kept on the screen.
void FitToScreen(QWidget* window, const QSize& designed, const QSize& least, const QSize& largest);

// A window's outer rectangle (frame included) moved the least way into area, and made
// smaller where it is larger than area.
QRect PlaceInside(const QRect& outer, const QRect& area);

// Moves window, frame included, wholly onto the available area of its screen, and makes it
// smaller where it must.
void KeepOnScreen(QWidget* window);
