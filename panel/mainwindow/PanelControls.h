#pragma once
// The main window's controls as designed: the tray's clock face, the segment-digit displays,
// the bold status labels, the hide buttons, the tool bar's bevels, and actions and menus with
// their hints. The window builds itself from these; each sets the object name the tests and
// the skins find the control by.
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>
#include <Qt>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QObject;
class QToolButton;
class QWidget;
class TADigitalDisplay;
class TbsSkinPanel;

namespace kelvane::panelcontrols {

// The tray shows a small clock face.
QIcon clockIcon(const QColor& face, const QColor& hands);

// Polygon segments 12 x 24 in the skin's text colour, drawn over the panel.
TADigitalDisplay* makeDisplay(const QString& name, const QString& text, QSize size,
                              TbsSkinPanel* parent, Qt::Alignment align);

QLabel* makeStatusLabel(const QString& name, const QString& text, const QString& hint,
                        QWidget* parent);

// A cross of 12 x 12 pixels that shows the focus (THideButton).
QToolButton* makeHideButton(const QString& name, QWidget* parent);

// An empty hint leaves the status tip and tooltip unset.
QAction* makeAction(QObject* parent, const char* name, const QString& caption,
                    const QString& hint = QString(), const QIcon& icon = QIcon(),
                    bool enabled = true);

QMenu* makeMenu(QWidget* parent, const char* name, const QString& caption,
                const QString& hint = QString());

QFrame* makeBevel(const char* name, QWidget* parent);

}  // namespace kelvane::panelcontrols
