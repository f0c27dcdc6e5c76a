/*
 * Holds a bounded list of absolute paths and mirrors it in the settings store. Load comes first:
 * it replaces whatever Add put in, and Save does nothing until it has run.
 */
#include "recent_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "program_settings.h"
#include "resources.h"

namespace {

// Stored names count from one: index 0 is File1, index 3 is File4.
QString key(int i) { return QStringLiteral("%1/File%2").arg(QString::fromLatin1(res::kRecentFileSection)).arg(i + 1); }

}  // namespace

void RecentFileList::Load()
{
    QSettings settings = program_settings();
    m_files.clear();
    for (int i = 0; i < m_size; ++i) {
        const QString path = settings.value(key(i)).toString();
        if (!path.isEmpty() && !m_files.contains(path)) m_files.append(path);
    }
    m_loaded = true;
}

void RecentFileList::Save() const
{
    if (!m_loaded) return;
    QSettings settings = program_settings();
    for (int i = 0; i < m_size; ++i) {
        // Slots past the end are removed; otherwise a shortened list would get its old tail back
        // at the next Load.
        if (i < m_files.size())
            settings.setValue(key(i), m_files[i]);
        else
            settings.remove(key(i));
    }
    settings.sync();
}

void RecentFileList::Add(const QString &path)
{
    // One absolute spelling lets removeAll find the earlier entry.
    const QString full = QFileInfo(path).absoluteFilePath();
    m_files.removeAll(full);
    m_files.prepend(full);
    while (m_files.size() > m_size) m_files.removeLast();
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_files.size()) m_files.removeAt(index);
}

QStringList RecentFileList::DisplayNames() const
{
    const QString here = QDir::currentPath();
    QStringList names;
    // Names keep the order of m_files, so a name's position is also the index Remove takes.
    for (const QString &path : m_files) {
        const QFileInfo info(path);
        names.append(info.absolutePath() == here ? info.fileName() : QDir::toNativeSeparators(path));
    }
    return names;
}
