#pragma once

#include "LoopAnalysis.h"
#include "LoopTempo.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <algorithm>
#include <optional>

// Levels and tempo of the loops already measured, so that a rescan does not read 222 MB per
// bank again. An entry belongs to a loop file's path (the bank folder's LOOPER.WAV on the
// mounted volume) and holds the file's size and modification time (nanoseconds) as they were
// when it was measured: a loop rewritten since (by an import, or by the pedal itself) has
// another size or time and is measured again.
//
// Kept in memory and, when given a file, in one small JSON file in the user's cache folder,
// which the window and brumoctl share. That file is anyone's to edit: it is read only up to
// kMaxFileBytes, every entry is checked (types, ranges, finite numbers) and a bad one is left
// out, and at most kMaxEntries are kept. It is replaced as a whole (SafeFile), so a reader
// never sees half of it; two writers at once lose at most the other's new entries, which are
// then measured again. Safe to use from several threads.
//
// The user's correction of a loop's tempo (×2, ÷2, tapped) is kept in the loop's entry, under
// the same key: it belongs to that content and goes when the loop is rewritten. Everything that
// looks a loop up sees the corrected tempo (LoopLevels::tempoCorrected tells it is one).
class LoopLevelsCache {
public:
    static constexpr qint64 kMaxFileBytes = 1 << 20;
    static constexpr int kMaxEntries = 256;

    // `filePath` empty: in memory only.
    explicit LoopLevelsCache(QString filePath = {});

    // "<the user's cache folder>/loop-levels.json" (~/.cache/VARNOK/Brumo on Linux).
    static QString defaultFilePath();

    // Reads the file, adding its valid entries to those in memory (the newer wins). False when
    // there is none or it cannot be read as a whole; the cache is then what it was.
    bool load();
    // Writes every entry to the file (creating its folder). False, with `error`, when it
    // cannot be written; the entries stay in memory.
    bool save(QString* error = nullptr) const;

    // The entry of `loopPath` when the file there now (not followed through a link) has the
    // size and time it had when it was measured.
    std::optional<LoopLevels> lookup(const QString& loopPath) const;
    std::optional<LoopLevels> lookup(const QString& loopPath, qint64 fileSize, qint64 mtimeNs) const;
    // Sets the user's tempo of the loop at `loopPath` (none: back to the measured one), when
    // the cache holds its current measurement; the levels as now shown, none when it holds no
    // such entry (measure it first) or the tempo is outside LoopTempo's range.
    std::optional<LoopLevels> setTempo(const QString& loopPath, std::optional<LoopTempo::Tempo> tempo);
    std::optional<LoopLevels> setTempo(
        const QString& loopPath, qint64 fileSize, qint64 mtimeNs, std::optional<LoopTempo::Tempo> tempo);
    // Records a successful measurement (LoopAnalysis::analyseLoop's result); failures are not
    // kept, so the next look tries again.
    void store(const QString& loopPath, const LoopAnalysis::Result& measured);

    // The cached entry when it is current, else a fresh measurement (stored when it
    // succeeds). `measured` tells which it was.
    LoopAnalysis::Result levelsOf(
        const QString& loopPath, const LoopAnalysis::Progress& progress = {}, bool* measured = nullptr);

    int size() const;

    // The size and modification time (ns) of the file at `path` now, not following a link;
    // none when there is no regular file.
    static std::optional<std::pair<qint64, qint64>> fileKey(const QString& path);

private:
    struct Entry {
        qint64 fileSize = 0;
        qint64 mtimeNs = 0;
        qint64 measuredAtMs = 0;
        LoopLevels levels; // as measured
        std::optional<LoopTempo::Tempo> correction;
        qint64 correctedAtMs = 0;
        qint64 changedAtMs() const { return std::max(measuredAtMs, correctedAtMs); }
        LoopLevels shown() const;
    };
    void trimLocked();

    QString m_filePath;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};
