/*
 * Measures the loops of the scanned banks on a one-thread pool and hands each result back to the
 * object's own thread. A refresh turns the banks into jobs; the worker takes each through the
 * cache and posts the result to deliver(), which alone adds new entries. The entries, paths and
 * pass number stay on the object's thread, while the worker shares only the cache and a stop flag.
 * A tempo set by the user goes through the same cache and pool.
 */
#include "BankLevels.h"

#include "platform/Logging.h"

#include <QMetaObject>
#include <QPointer>

BankLevels::BankLevels(const QString& cacheFile, QObject* parent)
    : QObject(parent)
    , m_cache(std::make_shared<LoopLevelsCache>(cacheFile))
{
    // One loop at a time: the pedal's volume reads best in one stream, and the other core is
    // the window's.
    m_pool.setMaxThreadCount(1);
}

BankLevels::~BankLevels()
{
    // Stop first, or the wait would last for the whole pass. Cache writes queued by setTempo()
    // ignore the flag and are still waited for.
    stopPass();
    m_pool.waitForDone();
}

void BankLevels::stopPass()
{
    if (m_stop)
        m_stop->store(true);
    // Only this reference goes: the worker holds its own and still sees the flag set.
    m_stop.reset();
    m_busy = false;
}

void BankLevels::clear()
{
    stopPass();
    // Results already queued carry the old number, so deliver() drops them.
    ++m_pass;
    // Taken before clearing, so that a listener asking for entry() on the signal finds none.
    const QStringList codes = m_entries.keys();
    m_entries.clear();
    m_loopPaths.clear();
    for (const QString& code : codes)
        emit changed(code);
}

void BankLevels::refresh(const std::vector<BrumoModel>& banks)
{
    stopPass();
    const quint64 pass = ++m_pass;
    std::vector<Job> jobs;
    QHash<QString, Entry> kept;
    m_loopPaths.clear();
    for (const BrumoModel& bank : banks) {
        if (!bank.musicDicInfor)
            continue;
        jobs.push_back(Job { bank.FolderMusicName, bank.loopPath() });
        m_loopPaths.insert(bank.FolderMusicName, bank.loopPath());
        // What the last pass showed stays until this one has looked again.
        if (const auto it = m_entries.constFind(bank.FolderMusicName); it != m_entries.constEnd())
            kept.insert(bank.FolderMusicName, *it);
    }
    QStringList gone;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        if (!kept.contains(it.key()))
            gone.append(it.key());
    m_entries = kept;
    for (const QString& code : gone)
        emit changed(code);
    if (jobs.empty()) {
        emit passFinished();
        return;
    }

    // A new flag for each pass: setting a shared one back to false could revive the pass just
    // stopped.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_busy = true;
    QPointer<BankLevels> self(this);
    m_pool.start([self, pass, jobs = std::move(jobs), stop = m_stop, cache = m_cache] {
        cache->load();
        for (const Job& job : jobs) {
            if (stop->load())
                return;
            bool measured = false;
            const LoopAnalysis::Result r = cache->levelsOf(
                job.loopPath, [&stop](double) { return !stop->load(); }, &measured);
            // A cancelled loop is not a failed one, so nothing is delivered for it.
            if (r.failure == LoopAnalysis::Failure::Cancelled)
                return;
            Entry e;
            e.state = r.ok() ? State::Known : State::Failed;
            e.levels = r.levels;
            e.error = r.error;
            if (!r.ok())
                qCDebug(lcAudio) << "no levels for" << job.code << r.error;
            QMetaObject::invokeMethod(
                self.data(),
                [self, pass, code = job.code, e, measured] {
                    if (self)
                        self->deliver(pass, code, e, measured);
                },
                Qt::QueuedConnection);
            // Kept after every loop measured, so a window closed halfway loses nothing.
            if (measured) {
                if (QString why; !cache->save(&why))
                    qCDebug(lcAudio) << "levels cache not written:" << why;
            }
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, pass] {
                // Posted after the pass's results, so it arrives behind them. A replaced pass must
                // not clear the busy mark of its successor.
                if (self && self->m_pass == pass) {
                    self->m_busy = false;
                    emit self->passFinished();
                }
            },
            Qt::QueuedConnection);
    });
}

void BankLevels::deliver(quint64 pass, const QString& code, const Entry& entry, bool measured)
{
    // If pass 1 has a result queued when a second refresh makes m_pass 2, that result is dropped
    // here.
    if (pass != m_pass)
        return;
    if (measured)
        ++m_measured;
    m_entries.insert(code, entry);
    emit changed(code);
}

bool BankLevels::setTempo(const QString& code, std::optional<LoopTempo::Tempo> tempo)
{
    const auto it = m_entries.find(code);
    const auto path = m_loopPaths.constFind(code);
    if (it == m_entries.end() || it->state != State::Known || path == m_loopPaths.constEnd())
        return false;
    // The cache decides first; the shown entry changes only once it has accepted the tempo.
    const std::optional<LoopLevels> shown = m_cache->setTempo(*path, tempo);
    if (!shown)
        return false;
    it->levels.bpm = shown->bpm;
    it->levels.bars = shown->bars;
    it->levels.tempoCorrected = shown->tempoCorrected;
    emit changed(code);
    // After the pass that may be running (one thread): the file is written by one writer at a
    // time, and a window closed at once still waits for it.
    m_pool.start([cache = m_cache] {
        if (QString why; !cache->save(&why))
            qCDebug(lcAudio) << "levels cache not written:" << why;
    });
    return true;
}

std::optional<BankLevels::Entry> BankLevels::entry(const QString& code) const
{
    const auto it = m_entries.constFind(code);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}
