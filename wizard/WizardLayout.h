#pragma once
// The wizard window as it was designed: its size, the pages' area, the picture strip of the
// first and last page and the heading band of the others, and the labels and options the
// pages are made of. The pages place their controls on this design; a window of another size
// moves and widens them from there (wizard/WizardPageAnchors.h).
#include <QRect>
#include <QString>

class QLabel;
class QRadioButton;
class QWidget;

inline constexpr int kWizardClientWidth = 498;
inline constexpr int kWizardClientHeight = 359;
inline constexpr int kWizardPagesHeight = 313;
inline constexpr int kWizardStripWidth = 164;
inline constexpr int kWizardBandHeight = 58;
// Where the texts of a strip page stand, right of the picture.
inline constexpr int kWizardStripTextLeft = kWizardStripWidth + 14;
inline constexpr int kWizardStripTextWidth = kWizardClientWidth - kWizardStripWidth - 28;

// A text at its designed place, top-left aligned; wrapped unless told.
QLabel* MakeWizardLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                        bool wrap = true);
// An option of a page, in bold as the pages show their choices.
QRadioButton* MakeWizardOption(QWidget* parent, const char* name, const QString& text,
                               QRect geometry);
