// The document: owns the sample buffer that the exchange fills and the
// display borrows, and writes it out as text.
#pragma once

#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QString>

class CTramikDoc {
public:
    CTramikDoc();

    int m_nSamples = 512;
    std::unique_ptr<int16_t[]> m_pSamples;  // zero-filled at construction

    const QString &GetTitle() const { return m_title; }
    const QString &GetPathName() const { return m_pathName; }
    void SetPathName(const QString &path);

    // A new document keeps the buffer: only the name goes back to "Untitled".
    void OnNewDocument();
    // Opening reads nothing; the file must only be readable. `why` tells
    // the reason of a failure.
    bool OnOpenDocument(const QString &path, QString &why);
    // One "%d\n" line per sample. Written aside and renamed over the old
    // file only when complete, so a failed save leaves that file as it was.
    bool OnSaveDocument(const QString &path, QString &why) const;

    QByteArray Serialize() const;

private:
    QString m_pathName;
    QString m_title;
};
