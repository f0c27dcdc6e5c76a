// Builds a dialog from its template in resources.h: dialog units turned into
// pixels from the dialog font, controls placed where the template says.
#pragma once

#include <map>

#include <QIcon>

#include "resources.h"

class QDialog;
class QFont;
class QWidget;

// Average character width and height of the font.
res::DialogUnits dialog_units(const QFont &font);

// Sets caption and fixed client size, creates every control as a child of
// `dialog` and returns the numbered ones by number. The default push button
// becomes the dialog's default; OK accepts and Cancel rejects unless the
// caller connects its own handler to them (`connectButtons` false).
std::map<int, QWidget *> build_dialog(QDialog &dialog, const res::Dialog &tmpl, bool connectButtons);

// The program's icon (resource 128), drawn rather than loaded: a small scope face.
QIcon app_icon();
