#include "program_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool move_old_settings(QString &why)
{
    QString from, to;
    {
        // their file names only: neither object writes anything
        const QSettings old(QString::fromLatin1(res::kOldSettingsOrganisation),
                            QString::fromLatin1(res::kSettingsApplication));
        from = old.fileName();
        to = program_settings().fileName();
    }
    if (from == to || QFileInfo::exists(to) || !QFileInfo::exists(from)) return true;
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        why = QStringLiteral("cannot make the folder of ") + to;
        return false;
    }
    // a rename within one file system; else a copy, and the old one kept
    if (QFile::rename(from, to) || QFile::copy(from, to)) return true;
    why = QStringLiteral("cannot move ") + from + QStringLiteral(" to ") + to;
    return false;
}
