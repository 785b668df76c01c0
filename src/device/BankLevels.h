#pragma once

#include "BrumoModel.h"
#include "audio/LoopAnalysis.h"
#include "audio/LoopLevelsCache.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Levels and tempo of every bank's loop, for the window: after each scan, one pass on a
// background thread goes through the banks with a loop in table order, takes what the cache
// (LoopLevelsCache, shared with brumoctl) still holds for an unchanged loop and measures the
// others (LoopAnalysis), one at a time. Nothing of it runs on the calling thread, which only
// receives the results (queued, so a measurement of 222 MB never stalls the window).
//
// A new pass stops the one still running between two blocks of its loop, and results of a pass
// that was replaced are dropped. The object must live on the thread that calls it (the main
// thread); its destructor stops the pass and waits for it.
class BankLevels : public QObject {
    Q_OBJECT
public:
    enum class State { Measuring, Known, Failed };
    struct Entry {
        State state = State::Measuring;
        LoopLevels levels;
        QString error; // Failed: why, for the log
    };

    // `cacheFile`: where the cache lives on disk (LoopLevelsCache::defaultFilePath()); empty:
    // in memory only.
    explicit BankLevels(const QString& cacheFile, QObject* parent = nullptr);
    ~BankLevels() override;

    // Starts a pass over the banks of a fresh scan. Banks without a loop get no entry.
    void refresh(const std::vector<BrumoModel>& banks);
    // No banks (the pedal went away): stops the pass, forgets the entries.
    void clear();

    // The user's tempo of the bank's loop (none: back to the measured one), kept in the cache
    // with the loop's measurement so brumoctl and later looks see it, and written to the cache
    // file on the pass's thread. False when the bank's levels are not known (yet), its loop has
    // changed since they were measured, or the tempo is out of range; nothing changes then.
    bool setTempo(const QString& code, std::optional<LoopTempo::Tempo> tempo);

    // The bank's entry; none when it holds no loop or no pass has reached it yet.
    std::optional<Entry> entry(const QString& code) const;
    // A pass is running.
    bool isBusy() const { return m_busy; }
    // Loops read from the pedal (not from the cache) since construction: for tests.
    int measuredCount() const { return m_measured; }

signals:
    // The entry of this bank changed.
    void changed(const QString& code);
    // A pass has gone through all its banks.
    void passFinished();

private:
    struct Job {
        QString code;
        QString loopPath;
    };
    void stopPass();
    void deliver(quint64 pass, const QString& code, const Entry& entry, bool measured);

    std::shared_ptr<LoopLevelsCache> m_cache;
    QHash<QString, Entry> m_entries;
    QHash<QString, QString> m_loopPaths; // of the banks of the last scan
    quint64 m_pass = 0;
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_busy = false;
    int m_measured = 0;
    QThreadPool m_pool;
};
