// The one settings store of the program: the recent files, the remembered
// folder and the scope's kept choices all live in it.
#pragma once

#include <QSettings>
#include <QString>

#include "resources.h"

inline QSettings program_settings()
{
    return QSettings(QString::fromLatin1(res::kSettingsOrganisation), QString::fromLatin1(res::kSettingsApplication));
}

// Moves the settings file of earlier runs, kept under the first version's
// folder name, to the program's own, once: only while the new one does not
// exist yet. False (with `why`) when a file was there and could not move.
bool move_old_settings(QString &why);
