#include "tramik_doc.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "resources.h"

CTramikDoc::CTramikDoc()
    : m_pSamples(std::make_unique<int16_t[]>(static_cast<std::size_t>(m_nSamples))),  // value-initialised: zeros
      m_title(QString::fromLatin1(res::kUntitled))
{
}

void CTramikDoc::SetPathName(const QString &path)
{
    const QFileInfo info(path);
    m_pathName = info.absoluteFilePath();
    m_title = info.fileName();
}

void CTramikDoc::OnNewDocument()
{
    m_pathName.clear();
    m_title = QString::fromLatin1(res::kUntitled);
}

bool CTramikDoc::OnOpenDocument(const QString &path, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return false;
    }
    SetPathName(path);
    return true;
}

QByteArray CTramikDoc::Serialize() const
{
    QByteArray text;
    text.reserve(m_nSamples * 7);
    char line[16];
    for (int k = 0; k < m_nSamples; ++k) {
        const int n = std::snprintf(line, sizeof line, "%d\n", m_pSamples[static_cast<std::size_t>(k)]);
        text.append(line, n);
    }
    return text;
}

bool CTramikDoc::OnSaveDocument(const QString &path, QString &why) const
{
    QSaveFile file(path);
    // Unbuffered: a write that fails (a full disk) must fail here. Through
    // the buffer it would fail only in commit's flush, which commit ignores
    // and renames the short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        why = file.errorString();
        return false;
    }
    const QByteArray text = Serialize();
    if (file.write(text) != text.size() || !file.flush()) {
        why = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}
