/*
 * Reads kept settings back with a check of kind and range, and carries an older settings file to
 * the present place. The readers follow one path: look up the key, return the fallback silently if
 * it is missing, convert, test, and report a refused value on stderr. The fallback is not written
 * back, so a bad value is reported again at the next read. The move works only before anything has
 * written the new file, since an existing one ends it early.
 */
#include "program_settings.h"

#include <cmath>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void note(const char *key, const QVariant &v, const QString &wanted, const QString &fallback)
{
    std::fprintf(stderr, "tramik: settings: %s is '%s', not %s; %s is taken\n", key, qPrintable(v.toString()),
                 qPrintable(wanted), qPrintable(fallback));
}

}  // namespace

double kept_number(const QSettings &s, const char *key, double fallback, double lo, double hi)
{
    const QVariant v = s.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // NaN already fails both comparisons; isfinite also refuses infinity when a caller's own bound
    // is infinite.
    if (ok && std::isfinite(d) && d >= lo && d <= hi) return d;
    note(key, v, QStringLiteral("a number from %1 to %2").arg(lo).arg(hi), QString::number(fallback));
    return fallback;
}

int kept_integer(const QSettings &s, const char *key, int fallback, int lo, int hi)
{
    const QVariant v = s.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    bool ok = false;
    // The wide read lets 4294967297 reach the range test as itself and fail there. Past that test
    // n lies between two ints, so the cast loses nothing.
    const qlonglong n = v.toLongLong(&ok);
    if (ok && n >= lo && n <= hi) return static_cast<int>(n);
    note(key, v, QStringLiteral("an integer from %1 to %2").arg(lo).arg(hi), QString::number(fallback));
    return fallback;
}

bool kept_flag(const QSettings &s, const char *key, bool fallback)
{
    const QVariant v = s.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    // QVariant::toBool would take a misspelt "flase" for true; matching the words sends it to the
    // fallback.
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    note(key, v, QStringLiteral("true or false"), fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

QSize kept_size(const QSettings &s, const char *key, QSize fallback, QSize lo, QSize hi)
{
    const QVariant v = s.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    const QSize size = v.toSize();
    // One side out of bounds refuses the whole size, with no clamping: 640x9000 against a limit of
    // 4000x4000 gives the fallback.
    if (size.isValid() && size.width() >= lo.width() && size.height() >= lo.height() && size.width() <= hi.width() &&
        size.height() <= hi.height())
        return size;
    const QString shown = size.isValid() ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) : v.toString();
    std::fprintf(stderr, "tramik: settings: %s is %s, not a size from %dx%d to %dx%d; %dx%d is taken\n", key,
                 qPrintable(shown), lo.width(), lo.height(), hi.width(), hi.height(), fallback.width(),
                 fallback.height());
    return fallback;
}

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
    // Neither rename nor copy creates a missing folder, so it must exist first.
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        why = QStringLiteral("cannot make the folder of ") + to;
        return false;
    }
    // a rename within one file system; else a copy, and the old one kept
    if (QFile::rename(from, to) || QFile::copy(from, to)) return true;
    why = QStringLiteral("cannot move ") + from + QStringLiteral(" to ") + to;
    return false;
}
