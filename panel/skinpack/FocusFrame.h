#pragma once
// The mark of the keyboard's focus on the main window's buttons. A skin draws their frames
// from its style sheet, and a frame of a style sheet leaves the style's focus rectangle out,
// so without a mark of their own Tab would move the focus where no one can see it. The mark
// is drawn in the button's caption colour: it stands out wherever the caption can be read,
// in every skin, a skin file that says nothing of focus included.
class QPainter;
class QRect;
class QWidget;

// Draws the focus mark along the inside of rect.
void DrawFocusFrame(QPainter& painter, const QWidget& button, const QRect& rect);
