#pragma once
// A control that takes the keyboard's focus inside a scrolling part of a window (by Tab from
// outside that part, or put there by the program after a refused check) is scrolled into
// view: the focus is seen where it is, however small the window was made.
class QScrollArea;
class QWidget;

// Keeps the focus in view in window from now on, for as long as window lives.
void KeepFocusInView(QWidget* window);

// Scrolls area the least way that shows child: whole from top to bottom, and across as wide as
// it needs to be (its beginning where it is larger than the view); an axis on which it shows
// already stays as it is.
void ScrollIntoView(QScrollArea* area, QWidget* child);
