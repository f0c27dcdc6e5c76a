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
