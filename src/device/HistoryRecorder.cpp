/*
 * Joins two pieces of shared state into a history entry just before a bank changes: a
 * mutex-guarded table that maps volume roots to history settings, and a thread-local record of the
 * operation under way. A commit note enters through beforeNote(), which works out the bank's
 * coming state and hands it to beforeChange(). That looks up the binding, fills the entry, writes
 * it and then prunes. The volume must be bound, and the scope opened on the same thread, before
 * the change is recorded.
 */
#include "HistoryRecorder.h"

#include "BankCommit.h"
#include "formats/PedalAudioFormat.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <sys/stat.h>

namespace HistoryRecorder {

namespace {

    QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    QHash<QString, Binding>& bindings()
    {
        static QHash<QString, Binding> table;
        return table;
    }
    // Binding, unbinding and lookup all build their key here, so they agree on how a root is
    // spelled.
    QString key(const QString& volumeRoot)
    {
        return LocalPath::absolute(volumeRoot);
    }

    // The depth counts the scopes open on this thread; the other fields have a meaning only while
    // it is above 0.
    struct ThreadScope {
        int depth = 0;
        QString operation;
        HistoryLog::Kind kind = HistoryLog::Kind::Change;
        QString reverses;
        QString group;
    };
    thread_local ThreadScope t_scope;

    // The state of a file the note stages, as it will stand once renamed into place (a rename
    // keeps the size and the modification time).
    bool stagedLoopState(const QString& path, HistoryLog::BankState* state)
    {
        struct stat st { };
        // A link is not followed, so it fails the regular-file test just as a folder does. On
        // failure the caller's state stays untouched.
        if (::lstat(LocalPath::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        state->loopBytes = st.st_size;
        // Widened to 64 bits before multiplying: 1700000000 s and 5 ns become 1700000000000000005.
        state->loopMtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        return true;
    }

} // namespace

void bind(const QString& volumeRoot, const Binding& binding)
{
    QMutexLocker lock(&mutex());
    bindings().insert(key(volumeRoot), binding);
}

void unbind(const QString& volumeRoot)
{
    QMutexLocker lock(&mutex());
    bindings().remove(key(volumeRoot));
}

std::optional<Binding> bindingFor(const QString& volumeRoot)
{
    QMutexLocker lock(&mutex());
    const auto it = bindings().constFind(key(volumeRoot));
    if (it == bindings().constEnd())
        return std::nullopt;
    // The binding is copied while the lock is still held, so the caller's copy outlives a later
    // unbind().
    return *it;
}

Bound::Bound(QString volumeRoot, const Binding& binding)
    : m_root(std::move(volumeRoot))
{
    bind(m_root, binding);
}

Bound::~Bound()
{
    unbind(m_root);
}

Scope::Scope(const QString& operation, HistoryLog::Kind kind, const QString& reverses)
{
    // The old depth is tested, but every scope counts. The first sees 0 and sets the fields; one
    // nested in it sees 1 and leaves name and group alone, yet still balances its destructor.
    if (t_scope.depth++ > 0)
        return;
    m_outer = true;
    t_scope.operation = operation;
    t_scope.kind = kind;
    t_scope.reverses = reverses;
    t_scope.group = HistoryLog::newGroupId();
}

Scope::~Scope()
{
    --t_scope.depth;
    if (m_outer)
        t_scope = ThreadScope {};
}

QString Scope::group()
{
    return t_scope.group;
}

bool beforeChange(const QString& bankFolder, const QString& code, const Change& touches,
    const HistoryLog::BankState& after, QString* why, const HistoryLog::StepHook& hook)
{
    // The folder must come without a trailing slash: "/x/pedal/BANK3" gives "/x/pedal", while
    // "/x/pedal/BANK3/" would give the bank itself and find no binding.
    const std::optional<Binding> binding = bindingFor(QFileInfo(bankFolder).absolutePath());
    if (!binding || !binding->enabled)
        return true;
    using HistoryLog::Kept;
    HistoryLog::Entry e;
    e.id = HistoryLog::newEntryId();
    e.pedal = binding->pedalId;
    e.time = QDateTime::currentDateTimeUtc();
    const bool scoped = t_scope.depth > 0;
    e.operation = scoped ? t_scope.operation : QStringLiteral("change");
    e.kind = scoped ? t_scope.kind : HistoryLog::Kind::Change;
    e.reverses = scoped ? t_scope.reverses : QString();
    e.group = scoped ? t_scope.group : HistoryLog::newGroupId();
    e.bank = code;
    e.loop = touches.loop ? Kept::Saved : Kept::Untouched;
    e.record = touches.record ? Kept::Saved : Kept::Untouched;
    e.blockMap = touches.blockMap ? Kept::Saved : Kept::Untouched;
    e.before = HistoryLog::stateOf(bankFolder, code);
    e.after = after;
    if (const auto record = TrackRecord::readFile(VolumeLayout::recordPath(bankFolder, code)))
        e.loopName = record->name().value_or(QString()).left(32);
    // Audio bytes divided by bytes per second. A file shorter than its header counts as 0 seconds
    // instead of a negative length, and without a loop (-1) the field keeps its 0.
    if (e.before.loopBytes >= 0)
        e.seconds = static_cast<double>(std::max<qint64>(e.before.loopBytes - PedalAudioFormat::kHeaderBytes, 0))
            / (PedalAudioFormat::kSampleRate * PedalAudioFormat::kBytesPerFrame);
    QString failure;
    if (!HistoryLog::write(binding->root, e, bankFolder, code, &failure, binding->freeSpace, hook)) {
        qCWarning(lcDevice).noquote() << "no history copy of" << code << failure;
        if (why)
            *why = QStringLiteral("Brumo could not keep a copy of %1 in its history: %2. Nothing was changed.")
                       .arg(code, failure);
        return false;
    }
    // Pruning follows a successful write, so the new entry counts towards the size and a failed
    // write costs no old entry.
    HistoryLog::prune(binding->root, binding->pedalId, binding->maxBytes);
    return true;
}

bool beforeNote(const QString& bankFolder, const BankCommit::Note& note, QString* why, const HistoryLog::StepHook& hook)
{
    if (note.rollBack)
        return true;
    const QString code = QFileInfo(bankFolder).fileName();
    // Starts from the bank as it is, so whatever the note does not replace keeps its present
    // values.
    HistoryLog::BankState after = HistoryLog::stateOf(bankFolder, code);
    Change touches;
    if (note.clears()) {
        after.loopBytes = -1;
        after.loopMtimeNs = 0;
    } else if (!note.loop.isEmpty()) {
        stagedLoopState(bankFolder + QLatin1Char('/') + note.loop, &after);
    } else {
        // Only the loop can be marked untouched here; record and block map stay marked for saving
        // with any note that gets this far.
        touches.loop = false;
    }
    // A staged record is looked at first: a clearing note that brings one ends with that record's
    // hash, and only one without it ends with no record.
    if (!note.record.isEmpty()) {
        const std::optional<QByteArray> staged
            = VolumeFile::read(bankFolder + QLatin1Char('/') + note.record, BankCommit::maxRecordBytes());
        after.recordSha1 = staged ? QCryptographicHash::hash(*staged, QCryptographicHash::Sha1) : QByteArray();
    } else if (note.clears()) {
        after.recordSha1.clear();
    }
    return beforeChange(bankFolder, code, touches, after, why, hook);
}

} // namespace HistoryRecorder
