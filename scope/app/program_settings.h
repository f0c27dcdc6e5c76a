// The one settings store of the program: the recent files, the remembered
// folder and the scope's kept choices all live in it.
#pragma once

#include <QSettings>
#include <QSize>
#include <QString>

#include "resources.h"

inline QSettings program_settings()
{
    return QSettings(QString::fromLatin1(res::kSettingsOrganisation), QString::fromLatin1(res::kSettingsApplication));
}

// Kept settings read with their bounds: a value that is missing gives the
// fallback; one that is there but no value of its kind, or out of [lo, hi],
// gives the fallback with a note on stderr naming the key. A hand-edited or
// damaged file never sets what the program cannot take.
double kept_number(const QSettings &s, const char *key, double fallback, double lo, double hi);
int kept_integer(const QSettings &s, const char *key, int fallback, int lo, int hi);
bool kept_flag(const QSettings &s, const char *key, bool fallback);
QSize kept_size(const QSettings &s, const char *key, QSize fallback, QSize lo, QSize hi);

// Moves the settings file of earlier runs, kept under the first version's
// folder name, to the program's own, once: only while the new one does not
// exist yet. False (with `why`) when a file was there and could not move.
bool move_old_settings(QString &why);
