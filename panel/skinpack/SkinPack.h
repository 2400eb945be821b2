#pragma once
// The panel's look and its tray icon. A skin is a Qt style sheet: the built-in one is in
// effect until a file "Skins/<name>.qss" is loaded. Skinned controls name the skin element
// they draw with in the dynamic property "skin" ("displaypanel", "toolpanel", "statuspanel",
// ...), which the style sheets select on. Where the desktop has no system tray, hiding the
// main window minimizes it instead, so the program always stays reachable. Each class has its
// own header in panel/skinpack/; this one gathers them for the windows that draw with them.
#include "panel/skinpack/SkinData.h"
#include "panel/skinpack/SkinPanel.h"
#include "panel/skinpack/SkinStatusPanel.h"
#include "panel/skinpack/SkinToolButton.h"
#include "panel/skinpack/TrayIcon.h"
