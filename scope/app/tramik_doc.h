// The document: owns the sample buffer that the exchange fills and the
// display borrows, reads a saved capture into it, and writes it out as text
// or in the export formats.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <QByteArray>
#include <QString>

#include "kbx/analysis.h"
#include "kbx/capture_file.h"

class CTramikDoc {
public:
    CTramikDoc();

    int m_nSamples = kbx::scope::kBufferSamples;
    std::unique_ptr<int16_t[]> m_pSamples;  // zero-filled at construction

    // What an opened CSV said of its buffer: the rate and the AIC settings it
    // was taken with. None while the buffer is the board's, or came from a
    // text file, which says nothing of it.
    std::optional<double> m_rate;
    std::optional<AIC_SETTINGS> m_aic;
    // Volts of code 32768 as the user set it: the exports' volts column.
    std::optional<double> m_fullScale;
    // The settings the board's buffers are taken with, for a buffer that is
    // the board's.
    AIC_SETTINGS m_boardAic = aic::kDefaults;
    // A live buffer frozen (by Freeze or Single) and not saved since: the one
    // thing a run can lose, so Exit and Open ask first.
    bool m_unsavedCapture = false;

    const QString &GetTitle() const { return m_title; }
    const QString &GetPathName() const { return m_pathName; }
    void SetPathName(const QString &path);

    // A new document keeps the buffer: only the name goes back to "Untitled".
    void OnNewDocument();
    // Reads a capture (the text of Serialize, or the export's CSV) into the
    // buffer, zeroing what a short capture leaves, and takes the file's name.
    // A file that is not a capture changes nothing; `why` tells the reason,
    // for a bad line its number.
    bool OnOpenDocument(const QString &path, QString &why);
    // The reading alone: a capture of at most `capacity` samples, safely
    // (no FIFO, no file beyond any capture's size).
    static bool ReadCapture(const QString &path, std::size_t capacity, kbx::scope::capture::Contents &contents,
                            QString &why);
    // A name ending in .csv gets the export's CSV, any other the text of
    // Serialize. Written whole or not at all: a failed save leaves the old
    // file as it was.
    bool OnSaveDocument(const QString &path, QString &why) const;
    // The buffer in an export format, written whole or not at all.
    bool Export(const QString &path, kbx::scope::FileFormat format, QString &why) const;

    // One "%d\n" line per sample.
    QByteArray Serialize() const;
    static QByteArray Serialize(std::span<const int16_t> samples);
    // The rate and settings for an export: the opened file's, else the board's
    // (m_boardAic); the full scale the user set.
    kbx::scope::ExportInfo BufferInfo() const;
    // The buffer's sampling is the board's again (it runs): an opened file's
    // rate no longer describes it.
    void ForgetFileInfo();

    // Writes `bytes` to `path` through a file renamed over it when complete.
    static bool WriteWhole(const QString &path, const QByteArray &bytes, QString &why);

private:
    bool Encode(kbx::scope::FileFormat format, QByteArray &bytes, QString &why) const;

    QString m_pathName;
    QString m_title;
};
