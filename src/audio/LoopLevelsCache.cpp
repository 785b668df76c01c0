/*
 * Remembers loop measurements by path and returns one only while the file's size and modification
 * time still match. levelsOf runs the whole path: it takes the file's key, looks it up, and on a
 * miss measures, stores and looks up again to pick up the user's tempo. The measured levels and
 * the correction stay apart in an entry and are merged only when it is handed out. load and save
 * are left to the caller; no other method here runs them. m_mutex guards the entries, is not
 * recursive, and is not held while a loop is measured or the cache file is read or written.
 */
#include "LoopLevelsCache.h"

#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

// 2: bars, the rate and the user's tempo. Entries of 1 are measured again: their tempo came
// from a beat test that missed sparse clicks and counted no bars.
constexpr int kFormatVersion = 2;
// Applied in store as well as in load, so an entry is not kept in memory that load would later
// refuse for its path.
constexpr qsizetype kMaxPathChars = 4096;

// A level in the file: null for -inf, otherwise a finite number in a range a measurement can
// give. None when it is anything else.
std::optional<double> levelFrom(const QJsonValue& v, double low, double high)
{
    if (v.isNull())
        return -std::numeric_limits<double>::infinity();
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < low || d > high)
        return std::nullopt;
    return d;
}

QJsonValue levelTo(double db)
{
    // JSON has no infinity, so null stands for it. A NaN is written as null too and comes back as
    // -inf.
    return std::isfinite(db) ? QJsonValue(db) : QJsonValue(QJsonValue::Null);
}

std::optional<qint64> integerFrom(const QJsonValue& v, qint64 high)
{
    // Nanosecond times exceed a double's exact integers: they travel as decimal text.
    bool ok = false;
    // Only text is accepted: a JSON number, a missing key or an empty string leaves ok false and
    // the field is refused. A double is exact only up to 2^53, about 9.0e15, while present-day
    // times in nanoseconds are near 1.7e18.
    const qint64 n = v.isString() ? v.toString().toLongLong(&ok) : 0;
    if (!ok || n < 0 || n > high)
        return std::nullopt;
    return n;
}

// A bar count in the file: null for none, otherwise a whole number a loop can hold.
std::optional<std::optional<int>> barsFrom(const QJsonValue& v)
{
    // The outer optional says whether the field is valid, the inner one whether there is a count.
    // A missing key is read like null.
    if (v.isNull() || v.isUndefined())
        return std::optional<int>();
    // Anything but a number becomes -1 and falls out of the range. The range is tested before the
    // cast to int, and 4.5 is refused because it differs from its floor.
    const double d = v.isDouble() ? v.toDouble() : -1.0;
    if (!(d >= 1.0 && d <= 100000.0) || d != std::floor(d))
        return std::nullopt;
    return std::optional<int>(static_cast<int>(d));
}

QJsonValue barsTo(const std::optional<int>& bars)
{
    return bars ? QJsonValue(*bars) : QJsonValue(QJsonValue::Null);
}

// A tempo in the file: null for none; a number in the range a correction can reach.
std::optional<std::optional<double>> bpmFrom(const QJsonValue& v)
{
    if (v.isNull() || v.isUndefined())
        return std::optional<double>();
    const double d = v.isDouble() ? v.toDouble() : -1.0;
    // Written as a negated "inside the range" so that a NaN, which fails both comparisons, is
    // refused as well.
    if (!(d >= LoopTempo::kMinBpm && d <= LoopTempo::kMaxBpm))
        return std::nullopt;
    return std::optional<double>(d);
}

QJsonValue bpmTo(const std::optional<double>& bpm)
{
    return bpm ? QJsonValue(*bpm) : QJsonValue(QJsonValue::Null);
}

} // namespace

LoopLevelsCache::LoopLevelsCache(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString LoopLevelsCache::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/loop-levels.json");
}

std::optional<std::pair<qint64, qint64>> LoopLevelsCache::fileKey(const QString& path)
{
    struct stat st { };
    // lstat describes a link itself and not its target, so a link fails the regular-file test and
    // has no key.
    if (::lstat(LocalPath::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one number: 12 s and 5 ns give 12000000005. Entries are
    // stored with the time analyseLoop reports, so both must use this unit or no lookup would
    // match.
    return std::pair<qint64, qint64>(
        static_cast<qint64>(st.st_size), static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

bool LoopLevelsCache::load()
{
    if (m_filePath.isEmpty())
        return false;
    QFile file;
    if (!LocalPath::openFile(file, m_filePath, QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxFileBytes) {
        qCWarning(lcAudio) << "ignoring the levels cache" << m_filePath << "of" << file.size() << "bytes";
        return false;
    }
    // Asks for one byte more than allowed, so a file that grew after the size check, or that
    // reports no true size, is still caught.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return false;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // A missing or non-numeric version reads as 0 and is treated as another format.
    if (!doc.isObject() || doc.object().value(QStringLiteral("version")).toInt() != kFormatVersion) {
        qCDebug(lcAudio) << "ignoring the levels cache" << m_filePath
                         << (doc.isNull() ? parseError.errorString() : QStringLiteral("of another format"));
        return false;
    }
    const QJsonArray loops = doc.object().value(QStringLiteral("loops")).toArray();
    // Locked only once the text is parsed, so other threads do not wait for the disk.
    const QMutexLocker lock(&m_mutex);
    int taken = 0;
    for (const QJsonValue& value : loops) {
        if (taken >= kMaxEntries)
            break;
        const QJsonObject o = value.toObject();
        const QString path = o.value(QStringLiteral("path")).toString();
        const auto size = integerFrom(o.value(QStringLiteral("size")), qint64(1) << 40);
        const auto mtime = integerFrom(o.value(QStringLiteral("mtime_ns")), std::numeric_limits<qint64>::max());
        const auto measuredAt = integerFrom(o.value(QStringLiteral("measured_ms")), std::numeric_limits<qint64>::max());
        const auto frames = integerFrom(o.value(QStringLiteral("frames")), qint64(1) << 40);
        const auto peak = levelFrom(o.value(QStringLiteral("peak_dbfs")), -400.0, 1.0);
        const auto lufs = levelFrom(o.value(QStringLiteral("lufs")), -400.0, 30.0);
        const auto bpm = bpmFrom(o.value(QStringLiteral("bpm")));
        const auto bars = barsFrom(o.value(QStringLiteral("bars")));
        const auto rate = integerFrom(o.value(QStringLiteral("rate")), 1'000'000);
        // For bpm and bars this tests the outer optional: a valid "none" passes. Bars without a
        // tempo are refused, because they are counted at one.
        if (path.isEmpty() || path.size() > kMaxPathChars || !size || !mtime || !measuredAt || !frames || !peak || !lufs
            || !bpm || !bars || !rate || (*bars && !*bpm))
            continue;
        Entry e;
        e.fileSize = *size;
        e.mtimeNs = *mtime;
        e.measuredAtMs = *measuredAt;
        e.levels.peakDbfs = *peak;
        e.levels.loudnessLufs = *lufs;
        e.levels.bpm = *bpm;
        e.levels.bars = *bars;
        e.levels.frames = *frames;
        e.levels.sampleRate = static_cast<int>(*rate);
        // The user's tempo: all three fields or none of it.
        const QJsonValue userBpm = o.value(QStringLiteral("user_bpm"));
        if (!userBpm.isUndefined()) {
            const auto corrected = bpmFrom(userBpm);
            const auto correctedBars = barsFrom(o.value(QStringLiteral("user_bars")));
            const auto setAt = integerFrom(o.value(QStringLiteral("user_set_ms")), std::numeric_limits<qint64>::max());
            // A null user_bpm is refused too, since a correction must have a tempo. A bad
            // correction drops the whole entry with its measurement, so the loop is measured
            // again.
            if (!corrected || !*corrected || !correctedBars || !setAt)
                continue;
            e.correction = LoopTempo::Tempo { **corrected, *correctedBars };
            e.correctedAtMs = *setAt;
        }
        // The later change wins, and on a tie the entry already held stays. An entry measured at
        // 1500 does not replace one measured at 1000 and corrected at 2000. The same rule settles
        // a path listed twice in the file.
        const auto known = m_entries.constFind(path);
        if (known == m_entries.constEnd() || known->changedAtMs() < e.changedAtMs())
            m_entries.insert(path, e);
        ++taken;
    }
    return true;
}

bool LoopLevelsCache::save(QString* error) const
{
    // A cache without a file has nothing to write, which counts as success.
    if (m_filePath.isEmpty())
        return true;
    QJsonArray loops;
    {
        // Held only while the entries are copied into JSON; writing and syncing happen after it is
        // released.
        const QMutexLocker lock(&m_mutex);
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
            QJsonObject o;
            o.insert(QStringLiteral("path"), it.key());
            // Integers are written as text because integerFrom accepts nothing else; a plain
            // number here would make load drop the entry.
            o.insert(QStringLiteral("size"), QString::number(it->fileSize));
            o.insert(QStringLiteral("mtime_ns"), QString::number(it->mtimeNs));
            o.insert(QStringLiteral("measured_ms"), QString::number(it->measuredAtMs));
            o.insert(QStringLiteral("frames"), QString::number(it->levels.frames));
            o.insert(QStringLiteral("peak_dbfs"), levelTo(it->levels.peakDbfs));
            o.insert(QStringLiteral("lufs"), levelTo(it->levels.loudnessLufs));
            // The detector's own tempo is saved, not the shown one, so removing a correction after
            // a restart can still bring it back.
            o.insert(QStringLiteral("bpm"), bpmTo(it->levels.bpm));
            o.insert(QStringLiteral("bars"), barsTo(it->levels.bars));
            o.insert(QStringLiteral("rate"), QString::number(it->levels.sampleRate));
            if (it->correction) {
                o.insert(QStringLiteral("user_bpm"), it->correction->bpm);
                o.insert(QStringLiteral("user_bars"), barsTo(it->correction->bars));
                o.insert(QStringLiteral("user_set_ms"), QString::number(it->correctedAtMs));
            }
            loops.append(o);
        }
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), kFormatVersion);
    root.insert(QStringLiteral("loops"), loops);
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Renamed over the name itself: a link standing there is replaced, never followed to a
    // file elsewhere (nor a dangling one's target created).
    SafeFile::StagedFile file(m_filePath);
    // The chain stops at the first failure. The commit comes last, so only contents completely
    // written and synced take over the name.
    return file.create(error) && file.write(QJsonDocument(root).toJson(QJsonDocument::Compact), error)
        && file.sync(error) && file.commit(error);
}

std::optional<LoopLevels> LoopLevelsCache::lookup(const QString& loopPath) const
{
    const auto key = fileKey(loopPath);
    if (!key)
        return std::nullopt;
    return lookup(loopPath, key->first, key->second);
}

std::optional<LoopLevels> LoopLevelsCache::lookup(const QString& loopPath, qint64 fileSize, qint64 mtimeNs) const
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(loopPath);
    // An outdated entry is passed over but not removed; the next successful store for this path
    // replaces it.
    if (it == m_entries.constEnd() || it->fileSize != fileSize || it->mtimeNs != mtimeNs)
        return std::nullopt;
    return it->shown();
}

LoopLevels LoopLevelsCache::Entry::shown() const
{
    LoopLevels l = levels;
    if (correction) {
        l.bpm = correction->bpm;
        // The bars are replaced even when the correction has none, as the measured count holds
        // only at the measured tempo. 4 bars at 75 BPM are 8 bars at 150.
        l.bars = correction->bars;
        l.tempoCorrected = true;
    }
    return l;
}

std::optional<LoopLevels> LoopLevelsCache::setTempo(const QString& loopPath, std::optional<LoopTempo::Tempo> tempo)
{
    const auto key = fileKey(loopPath);
    if (!key)
        return std::nullopt;
    return setTempo(loopPath, key->first, key->second, tempo);
}

std::optional<LoopLevels> LoopLevelsCache::setTempo(
    const QString& loopPath, qint64 fileSize, qint64 mtimeNs, std::optional<LoopTempo::Tempo> tempo)
{
    // Negated so that a NaN is refused too. No tempo at all passes, since it means removing the
    // correction.
    if (tempo && !(tempo->bpm >= LoopTempo::kMinBpm && tempo->bpm <= LoopTempo::kMaxBpm))
        return std::nullopt;
    const QMutexLocker lock(&m_mutex);
    const auto it = m_entries.find(loopPath);
    // A correction needs a current measurement to attach to; without one nothing is created.
    if (it == m_entries.end() || it->fileSize != fileSize || it->mtimeNs != mtimeNs)
        return std::nullopt;
    it->correction = tempo;
    // Stamped on removal too, so that a later load does not bring back an older correction from
    // the file.
    it->correctedAtMs = QDateTime::currentMSecsSinceEpoch();
    return it->shown();
}

void LoopLevelsCache::store(const QString& loopPath, const LoopAnalysis::Result& measured)
{
    // Returning early on a failure also leaves an earlier entry for the path untouched.
    if (!measured.ok() || loopPath.size() > kMaxPathChars)
        return;
    Entry e;
    e.fileSize = measured.fileSize;
    e.mtimeNs = measured.mtimeNs;
    e.measuredAtMs = QDateTime::currentMSecsSinceEpoch();
    e.levels = measured.levels;
    // The true peak is a normalising import's; the cache holds what every loop shows.
    e.levels.truePeakDbtp = -std::numeric_limits<double>::infinity();
    // An entry's levels are the measured ones; shown sets this flag when there is a correction.
    e.levels.tempoCorrected = false;
    // One lock covers finding the old entry and replacing it. A setTempo from another thread
    // therefore cannot slip in between and be lost.
    const QMutexLocker lock(&m_mutex);
    // The same loop measured again keeps the user's tempo; a rewritten one starts afresh.
    if (const auto known = m_entries.constFind(loopPath);
        known != m_entries.constEnd() && known->fileSize == e.fileSize && known->mtimeNs == e.mtimeNs) {
        e.correction = known->correction;
        e.correctedAtMs = known->correctedAtMs;
    }
    m_entries.insert(loopPath, e);
    trimLocked();
}

// The caller must hold m_mutex; taking it again here would deadlock.
void LoopLevelsCache::trimLocked()
{
    if (m_entries.size() <= kMaxEntries)
        return;
    // The loops measured longest ago go first.
    std::vector<std::pair<qint64, QString>> byAge;
    // Age counts from the later of measuring and correcting, so a fresh correction protects an old
    // measurement. The list holds copies of the paths, since removing while iterating the hash
    // would upset the iterator.
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        byAge.emplace_back(it->changedAtMs(), it.key());
    std::sort(byAge.begin(), byAge.end());
    // With 258 entries the two oldest go; equal times are ordered by path.
    for (size_t i = 0; i < byAge.size() && m_entries.size() > kMaxEntries; ++i)
        m_entries.remove(byAge[i].second);
}

LoopAnalysis::Result LoopLevelsCache::levelsOf(
    const QString& loopPath, const LoopAnalysis::Progress& progress, bool* measured)
{
    if (measured)
        *measured = false;
    // The key is read once and serves both the lookup and the result, so they describe the same
    // state of the file. Without a key the call goes on to analyseLoop, which supplies the reason
    // for the failure.
    if (const auto key = fileKey(loopPath)) {
        if (const std::optional<LoopLevels> known = lookup(loopPath, key->first, key->second)) {
            LoopAnalysis::Result r;
            r.levels = *known;
            r.fileSize = key->first;
            r.mtimeNs = key->second;
            return r;
        }
    }
    // Runs without the lock, as a pass over a loop is long. Two threads asking for the same loop
    // may both measure it, and the later store replaces the earlier.
    LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loopPath, progress);
    if (measured)
        *measured = r.ok();
    store(loopPath, r);
    // A loop measured again with the same key keeps the user's tempo.
    if (r.ok()) {
        // Looks up with the size and time of this measurement, not the key taken above, because
        // the file may have changed in between. If another thread has replaced or trimmed the
        // entry meanwhile, the measured tempo stands.
        if (const std::optional<LoopLevels> shown = lookup(loopPath, r.fileSize, r.mtimeNs)) {
            r.levels.bpm = shown->bpm;
            r.levels.bars = shown->bars;
            r.levels.tempoCorrected = shown->tempoCorrected;
        }
    }
    return r;
}

int LoopLevelsCache::size() const
{
    const QMutexLocker lock(&m_mutex);
    // Includes entries whose file has changed or gone, since lookups do not remove them.
    return static_cast<int>(m_entries.size());
}
