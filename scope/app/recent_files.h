// The recent-file list: four entries, newest first, kept in the program's
// settings under "Recent File List".
#pragma once

#include <QString>
#include <QStringList>

class RecentFileList {
public:
    explicit RecentFileList(int size) : m_size(size) {}

    void Load();
    // Writes the list back; a list that was never loaded writes nothing, so
    // a run that ended before its window keeps the user's list.
    void Save() const;
    void Add(const QString &path);  // moves an entry already listed to the front
    void Remove(int index);
    const QStringList &Files() const { return m_files; }
    // The names the File menu shows: a file of the current folder by its name.
    QStringList DisplayNames() const;

private:
    int m_size;
    bool m_loaded = false;
    QStringList m_files;
};
