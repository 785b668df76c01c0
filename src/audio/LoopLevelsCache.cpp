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

constexpr int kFormatVersion = 1;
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
    return std::isfinite(db) ? QJsonValue(db) : QJsonValue(QJsonValue::Null);
}

std::optional<qint64> integerFrom(const QJsonValue& v, qint64 high)
{
    // Nanosecond times exceed a double's exact integers: they travel as decimal text.
    bool ok = false;
    const qint64 n = v.isString() ? v.toString().toLongLong(&ok) : 0;
    if (!ok || n < 0 || n > high)
        return std::nullopt;
    return n;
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
    if (::lstat(LocalPath::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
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
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return false;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (!doc.isObject() || doc.object().value(QStringLiteral("version")).toInt() != kFormatVersion) {
        qCDebug(lcAudio) << "ignoring the levels cache" << m_filePath
                         << (doc.isNull() ? parseError.errorString() : QStringLiteral("of another format"));
        return false;
    }
    const QJsonArray loops = doc.object().value(QStringLiteral("loops")).toArray();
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
        const QJsonValue bpmValue = o.value(QStringLiteral("bpm"));
        std::optional<double> bpm;
        bool bpmOk = bpmValue.isNull();
        if (bpmValue.isDouble() && std::isfinite(bpmValue.toDouble()) && bpmValue.toDouble() > 0.0
            && bpmValue.toDouble() < 1000.0) {
            bpm = bpmValue.toDouble();
            bpmOk = true;
        }
        if (path.isEmpty() || path.size() > kMaxPathChars || !size || !mtime || !measuredAt || !frames || !peak || !lufs
            || !bpmOk)
            continue;
        Entry e;
        e.fileSize = *size;
        e.mtimeNs = *mtime;
        e.measuredAtMs = *measuredAt;
        e.levels.peakDbfs = *peak;
        e.levels.loudnessLufs = *lufs;
        e.levels.bpm = bpm;
        e.levels.frames = *frames;
        const auto known = m_entries.constFind(path);
        if (known == m_entries.constEnd() || known->measuredAtMs < e.measuredAtMs)
            m_entries.insert(path, e);
        ++taken;
    }
    return true;
}

bool LoopLevelsCache::save(QString* error) const
{
    if (m_filePath.isEmpty())
        return true;
    QJsonArray loops;
    {
        const QMutexLocker lock(&m_mutex);
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
            QJsonObject o;
            o.insert(QStringLiteral("path"), it.key());
            o.insert(QStringLiteral("size"), QString::number(it->fileSize));
            o.insert(QStringLiteral("mtime_ns"), QString::number(it->mtimeNs));
            o.insert(QStringLiteral("measured_ms"), QString::number(it->measuredAtMs));
            o.insert(QStringLiteral("frames"), QString::number(it->levels.frames));
            o.insert(QStringLiteral("peak_dbfs"), levelTo(it->levels.peakDbfs));
            o.insert(QStringLiteral("lufs"), levelTo(it->levels.loudnessLufs));
            o.insert(
                QStringLiteral("bpm"), it->levels.bpm ? QJsonValue(*it->levels.bpm) : QJsonValue(QJsonValue::Null));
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
    if (it == m_entries.constEnd() || it->fileSize != fileSize || it->mtimeNs != mtimeNs)
        return std::nullopt;
    return it->levels;
}

void LoopLevelsCache::store(const QString& loopPath, const LoopAnalysis::Result& measured)
{
    if (!measured.ok() || loopPath.size() > kMaxPathChars)
        return;
    Entry e;
    e.fileSize = measured.fileSize;
    e.mtimeNs = measured.mtimeNs;
    e.measuredAtMs = QDateTime::currentMSecsSinceEpoch();
    e.levels = measured.levels;
    // The true peak is a normalising import's; the cache holds what every loop shows.
    e.levels.truePeakDbtp = -std::numeric_limits<double>::infinity();
    const QMutexLocker lock(&m_mutex);
    m_entries.insert(loopPath, e);
    trimLocked();
}

void LoopLevelsCache::trimLocked()
{
    if (m_entries.size() <= kMaxEntries)
        return;
    // The loops measured longest ago go first.
    std::vector<std::pair<qint64, QString>> byAge;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        byAge.emplace_back(it->measuredAtMs, it.key());
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i < byAge.size() && m_entries.size() > kMaxEntries; ++i)
        m_entries.remove(byAge[i].second);
}

LoopAnalysis::Result LoopLevelsCache::levelsOf(
    const QString& loopPath, const LoopAnalysis::Progress& progress, bool* measured)
{
    if (measured)
        *measured = false;
    if (const auto key = fileKey(loopPath)) {
        if (const std::optional<LoopLevels> known = lookup(loopPath, key->first, key->second)) {
            LoopAnalysis::Result r;
            r.levels = *known;
            r.fileSize = key->first;
            r.mtimeNs = key->second;
            return r;
        }
    }
    LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loopPath, progress);
    if (measured)
        *measured = r.ok();
    store(loopPath, r);
    return r;
}

int LoopLevelsCache::size() const
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_entries.size());
}
