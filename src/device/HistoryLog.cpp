/*
 * Keeps a history of what pedal banks held before a change, as one folder per entry under a folder
 * per pedal. An entry holds copies of the bank's saved files and a text description, and its id
 * doubles as its folder name, so sorting names gives age order. A write builds the entry under a
 * partial name, syncs it and renames it into place; listing skips partial names and returns just
 * the entries whose description and saved files check out. Pruning works from that listing, sweeps
 * abandoned partial folders and removes whole groups from the old end. There is no index in
 * memory: the folders are the state, and a lock on the partial folder keeps one process from
 * sweeping what another is writing.
 */
#include "HistoryLog.h"

#include "BankCommit.h"
#include "formats/PedalAudioFormat.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace HistoryLog {

namespace {

    // Copies go in blocks this large: one read and one write call per 4 MiB of a loop.
    constexpr qint64 kCopyBlock = 4 * 1024 * 1024;
    // Room kept beyond the files' own sizes on the history's disk.
    constexpr qint64 kSpaceMargin = 256 * 1024;

    // The form newEntryId produces: eight digits, "T", nine digits, a counter and four lowercase
    // hex digits. The counter may have four to six digits here although six are written now. Built
    // once and shared by every check.
    const QRegularExpression& idPattern()
    {
        static const QRegularExpression re(QStringLiteral("^\\d{8}T\\d{9}-\\d{4,6}-[0-9a-f]{4}$"));
        return re;
    }

    // These words are stored in the description, so changing one makes entries already on disk
    // unreadable to parse.
    QString keptName(Kept k)
    {
        switch (k) {
        case Kept::Absent:
            return QStringLiteral("absent");
        case Kept::Saved:
            return QStringLiteral("saved");
        case Kept::Untouched:
            return QStringLiteral("untouched");
        }
        // Reached just by a value outside the enum; the switch has no default, so a compiler can
        // warn when a new enumerator is not handled.
        return QString();
    }
    // Searches through keptName, so the words exist in one place. A new enumerator must also join
    // this list, or its entries are written but not read back.
    std::optional<Kept> keptNamed(const QString& s)
    {
        for (Kept k : { Kept::Absent, Kept::Saved, Kept::Untouched })
            if (keptName(k) == s)
                return k;
        return std::nullopt;
    }
    QString kindName(Kind k)
    {
        switch (k) {
        case Kind::Change:
            return QStringLiteral("change");
        case Kind::Undo:
            return QStringLiteral("undo");
        case Kind::Redo:
            return QStringLiteral("redo");
        }
        return QString();
    }
    // The inverse of kindName, by the same search; an unknown word gives no value and parse then
    // refuses the entry.
    std::optional<Kind> kindNamed(const QString& s)
    {
        for (Kind k : { Kind::Change, Kind::Undo, Kind::Redo })
            if (kindName(k) == s)
                return k;
        return std::nullopt;
    }

    // A folder of ours: a real folder, not a link to one.
    bool isRealFolder(const QString& path)
    {
        struct stat st { };
        return ::lstat(LocalPath::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Makes `path` and the folders above it up to `root`'s parent, each 0700 when made here.
    bool makeOwnFolder(const QString& path)
    {
        if (isRealFolder(path))
            return true;
        // At the top of the file system the parent is the path itself, which ends the recursion.
        const QString up = QFileInfo(path).absolutePath();
        if (up != path && !LocalPath::exists(up) && !makeOwnFolder(up))
            return false;
        // EEXIST is no failure, since another process may have made the folder in between. The
        // check after it still refuses a file or a link of that name.
        if (::mkdir(LocalPath::encode(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        return isRealFolder(path);
    }

    // Turns an errno value into words for the user. Callers must take errno before another system
    // call can change it.
    QString diskWords(int error)
    {
        if (error == ENOSPC || error == EDQUOT)
            return QStringLiteral("the disk that holds Brumo's history is full");
        if (error == EROFS)
            return QStringLiteral("the disk that holds Brumo's history is read-only");
        if (error == EACCES || error == EPERM)
            return QStringLiteral("Brumo may not write its history folder");
        return QStringLiteral("Brumo's history could not be written (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }

    // Sets the reason when the caller wants one and returns false, so a failing path can be a
    // single return statement.
    bool fail(QString* why, const QString& text)
    {
        if (why)
            *why = text;
        return false;
    }

    // Bytes an unprivileged process may still use, or -1 when the system cannot tell. write()
    // takes a negative answer as unknown and goes on.
    qint64 systemFreeSpace(const QString& path)
    {
        struct statvfs fs { };
        if (::statvfs(LocalPath::encode(path).constData(), &fs) != 0)
            return -1;
        return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
    }

    // write() may take fewer bytes than asked, so the loop goes on from where it stopped: 10 MiB
    // goes out as 4, 4 and 2 MiB when each call takes all it is given. An interrupted call is
    // repeated; another failure leaves its errno in *error.
    bool writeAll(int fd, const char* data, qint64 size, int* error)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, kCopyBlock)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                *error = errno;
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    // A new file of the entry, 0600, never through a link; its data synced.
    bool writeFile(const QString& path, const std::function<bool(int fd, int* error)>& fill, QString* why)
    {
        // O_EXCL makes an existing name an error, so a file already in the entry is never
        // overwritten.
        const int fd
            = ::open(LocalPath::encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(why, diskWords(errno));
        int error = 0;
        // The fsync runs only after a successful fill. The comma expression stores its errno
        // before close() can change it, and makes the whole condition false.
        const bool ok = fill(fd, &error) && (::fsync(fd) == 0 || ((error = errno), false));
        ::close(fd);
        // An error of 0 means the fill gave up without a disk error, which for the bank's files
        // means that reading the source failed.
        if (!ok)
            return fail(why, error ? diskWords(error) : QStringLiteral("the bank's old files could not be read"));
        return true;
    }

    // Syncing a folder makes the names in it durable, which syncing the files alone does not
    // promise. It is done as far as possible: a failure is not reported.
    void syncFolderFd(const QString& path)
    {
        const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    // Maps a file name inside an entry to the bank's own path. Any name other than the loop's and
    // the record's is taken as the block map, so a new kind of file needs a branch here and in
    // maxBytesOf.
    QString sourceOf(const QString& name, const QString& bankFolder, const QString& code)
    {
        if (name == kLoopFile)
            return VolumeLayout::loopPath(bankFolder);
        if (name == kRecordFile)
            return VolumeLayout::recordPath(bankFolder, code);
        return VolumeLayout::blockMapPath(bankFolder);
    }

    qint64 maxBytesOf(const QString& name)
    {
        if (name == kLoopFile)
            return kMaxLoopBytes;
        if (name == kRecordFile)
            return BankCommit::maxRecordBytes();
        return BankCommit::maxBlockMapBytes();
    }

    bool isBankCode(const QString& code)
    {
        return VolumeLayout::bankNumber(code).has_value();
    }

    // Removes a folder of ours whole: renamed out of the listing first, so a removal cut short
    // leaves a partial folder (never read), not a damaged entry.
    void removeEntryFolder(const QString& folder)
    {
        const QFileInfo info(folder);
        const QString gone = info.absolutePath() + QLatin1Char('/') + kPartialPrefix + info.fileName();
        // When the rename fails the folder is removed under its own name instead.
        const QString target
            = ::rename(LocalPath::encode(folder).constData(), LocalPath::encode(gone).constData()) == 0 ? gone : folder;
        QDir(target).removeRecursively();
    }

} // namespace

// Makes a folder name from a pedal id by replacing everything but ASCII letters, digits, "-", "_"
// and ".": "AB:1/x" becomes "AB_1_x". Different ids can therefore share a folder, which is why
// list compares the full id in each description.
QString pedalFolderName(const QString& pedalId)
{
    QString name;
    for (const QChar c : pedalId) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        name += plain ? c : QLatin1Char('_');
    }
    // An empty name or a leading dot gets a "_" in front, so ".." becomes "_.." and cannot lead
    // out of the root. The prefix comes after the cut, so a name has at most 121 characters.
    name = name.left(120);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString pedalFolder(const QString& root, const QString& pedalId)
{
    return root + QLatin1Char('/') + pedalFolderName(pedalId);
}

// The UTC time to the millisecond comes first and has a fixed width, so ids sort by age. The
// counter separates ids made by this process within one millisecond, the random part those of
// different processes. A counter of 7 and a random value of 171 end the id in "-000007-00ab".
QString newEntryId()
{
    static std::atomic<int> counter { 0 };
    // The remainder keeps the counter within the six digits that idPattern allows.
    const int n = counter.fetch_add(1) % 1000000;
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"))
        + QStringLiteral("-%1-%2")
              .arg(n, 6, 10, QLatin1Char('0'))
              .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QLatin1Char('0'));
}

// A group id has the form of an entry id because parse checks both with isEntryId.
QString newGroupId()
{
    return newEntryId();
}

bool isEntryId(const QString& name)
{
    return idPattern().match(name).hasMatch();
}

// Writes one "key=value" line per field, which parse reads back by key, so the order of the lines
// carries no meaning. A new field must be added on both sides.
QByteArray serialise(const Entry& e)
{
    QByteArray out;
    auto line = [&](const char* key, const QString& value) {
        out += key;
        out += '=';
        // Percent-encoding keeps a value on its line: a line break in a loop name becomes "%0A"
        // and "=" becomes "%3D". The characters listed stay as they are for readability.
        out += QUrl::toPercentEncoding(value, " :-_.");
        out += '\n';
    };
    auto number = [&](const char* key, qint64 value) { line(key, QString::number(value)); };
    line("brumo-history", QStringLiteral("1"));
    line("id", e.id);
    line("pedal", e.pedal);
    line("time", e.time.toUTC().toString(Qt::ISODateWithMs));
    line("operation", e.operation);
    line("bank", e.bank);
    line("group", e.group);
    line("kind", kindName(e.kind));
    line("reverses", e.reverses);
    line("loop", keptName(e.loop));
    line("record", keptName(e.record));
    line("blockmap", keptName(e.blockMap));
    number("loop-bytes", e.loopBytes);
    line("loop-name", e.loopName);
    // Three decimals keep milliseconds: 12.3456 is stored as "12.346".
    line("seconds", QString::number(e.seconds, 'f', 3));
    number("before-loop-bytes", e.before.loopBytes);
    number("before-loop-mtime", e.before.loopMtimeNs);
    line("before-record", QString::fromLatin1(e.before.recordSha1.toHex()));
    number("after-loop-bytes", e.after.loopBytes);
    number("after-loop-mtime", e.after.loopMtimeNs);
    line("after-record", QString::fromLatin1(e.after.recordSha1.toHex()));
    return out;
}

// Reads the lines into a map first, then checks the fields. Unknown keys are ignored and the last
// of a repeated key wins. The text comes from disk, so identifiers and words are checked against
// their forms before the entry is used.
std::optional<Entry> parse(const QByteArray& text, QString* why)
{
    auto bad = [&](const QString& what) -> std::optional<Entry> {
        if (why)
            *why = what;
        return std::nullopt;
    };
    std::map<QByteArray, QString> values;
    const QList<QByteArray> lines = text.split('\n');
    // serialise writes 21 lines, which split into 22 pieces with the empty one after the last line
    // break, so 64 leaves room for more fields while bounding the work.
    if (lines.size() > 64)
        return bad(QStringLiteral("too many lines"));
    for (const QByteArray& l : lines) {
        if (l.isEmpty())
            continue;
        const qsizetype eq = l.indexOf('=');
        // Refuses a line with no "=" (-1) and one with an empty key (0). An empty value is
        // accepted here, as in "reverses=".
        if (eq <= 0)
            return bad(QStringLiteral("a line without a value"));
        values[l.left(eq)] = QUrl::fromPercentEncoding(l.mid(eq + 1));
    }
    // A missing key reads as empty text, and asking for it does not add it to the map.
    auto text_ = [&](const char* key) { return values.count(key) ? values[key] : QString(); };
    if (text_("brumo-history") != QStringLiteral("1"))
        return bad(QStringLiteral("not an entry of Brumo's history"));
    auto number = [&](const char* key, qint64* to) {
        bool ok = false;
        *to = text_(key).toLongLong(&ok);
        return ok;
    };
    Entry e;
    e.id = text_("id");
    e.pedal = text_("pedal");
    e.time = QDateTime::fromString(text_("time"), Qt::ISODateWithMs);
    e.operation = text_("operation");
    e.bank = text_("bank");
    e.group = text_("group");
    e.reverses = text_("reverses");
    e.loopName = text_("loop-name");
    const auto kind = kindNamed(text_("kind"));
    const auto loop = keptNamed(text_("loop"));
    const auto record = keptNamed(text_("record"));
    const auto blockMap = keptNamed(text_("blockmap"));
    // The reversed entry is the one identifier that may be empty; when it is present it must have
    // the form of an entry id.
    if (!isEntryId(e.id) || e.pedal.isEmpty() || !e.time.isValid() || !isBankCode(e.bank) || !isEntryId(e.group)
        || (!e.reverses.isEmpty() && !isEntryId(e.reverses)) || !kind || !loop || !record || !blockMap)
        return bad(QStringLiteral("a field is missing or not of its form"));
    // A lowercase letter, then up to 31 lowercase letters or spaces: "rename" passes, "Rename"
    // does not.
    static const QRegularExpression operationForm(QStringLiteral("^[a-z][a-z ]{0,31}$"));
    if (!operationForm.match(e.operation).hasMatch() || e.loopName.size() > 64)
        return bad(QStringLiteral("a field is missing or not of its form"));
    e.kind = *kind;
    e.loop = *loop;
    e.record = *record;
    e.blockMap = *blockMap;
    bool ok = number("loop-bytes", &e.loopBytes) && number("before-loop-bytes", &e.before.loopBytes)
        && number("before-loop-mtime", &e.before.loopMtimeNs) && number("after-loop-bytes", &e.after.loopBytes)
        && number("after-loop-mtime", &e.after.loopMtimeNs);
    e.seconds = text_("seconds").toDouble(&ok) * (ok ? 1 : 0);
    e.before.recordSha1 = QByteArray::fromHex(text_("before-record").toLatin1());
    e.after.recordSha1 = QByteArray::fromHex(text_("after-record").toLatin1());
    if (!ok || e.loopBytes < 0 || e.loopBytes > kMaxLoopBytes || e.seconds < 0 || e.seconds > 1e6)
        return bad(QStringLiteral("a size is out of range"));
    return e;
}

// Describes what a bank holds now, for comparison with another state. The loop is known by size
// and modification time, so it need not be read; the small record is hashed. A file that cannot be
// opened or read leaves the default values in place.
BankState stateOf(const QString& bankFolder, const QString& code)
{
    BankState s;
    const int fd = VolumeFile::open(VolumeLayout::loopPath(bankFolder), O_RDONLY);
    if (fd >= 0) {
        struct stat st { };
        if (::fstat(fd, &st) == 0) {
            s.loopBytes = st.st_size;
            // Seconds and nanoseconds become one count of nanoseconds: 2 s and 5 ns give
            // 2,000,000,005.
            s.loopMtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        }
        ::close(fd);
    }
    if (const auto record = VolumeFile::read(VolumeLayout::recordPath(bankFolder, code), BankCommit::maxRecordBytes()))
        s.recordSha1 = QCryptographicHash::hash(*record, QCryptographicHash::Sha1);
    return s;
}

// Returns a pedal's readable entries, oldest first, an order prune relies on. An entry that fails
// a check is logged, added to the notes and left on disk, so one bad entry does not hide the
// others.
std::vector<Entry> list(const QString& root, const QString& pedalId, QStringList* notes)
{
    std::vector<Entry> out;
    const QString folder = pedalFolder(root, pedalId);
    if (!isRealFolder(folder))
        return out;
    auto note = [&](const QString& name, const QString& what) {
        const QString line = QStringLiteral("history entry %1 skipped: %2").arg(VolumeFile::printable(name), what);
        qCWarning(lcDevice).noquote() << line;
        if (notes)
            notes->append(line);
    };
    // Files are listed along with folders so that a stray one is reported rather than passed over
    // in silence.
    QStringList names = LocalPath::entries(folder, LocalPath::Entries::Folders)
        + LocalPath::entries(folder, LocalPath::Entries::NonFolders);
    names.sort();
    QStringList ids;
    for (const QString& name : names) {
        if (name.startsWith(kPartialPrefix))
            continue;
        if (!isEntryId(name)) {
            note(name, QStringLiteral("not an entry of Brumo's history"));
            continue;
        }
        ids.append(name);
    }
    // Drops ids from the old end before any description is read. With a limit of 3 and five ids,
    // mid(2) keeps the last three, and a single note covers the other two.
    if (ids.size() > kMaxEntries) {
        note(ids.first(), QStringLiteral("%1 older entries are not read").arg(ids.size() - kMaxEntries));
        ids = ids.mid(ids.size() - kMaxEntries);
    }
    for (const QString& id : ids) {
        const QString path = folder + QLatin1Char('/') + id;
        if (!isRealFolder(path)) {
            note(id, QStringLiteral("not a folder"));
            continue;
        }
        QString why;
        const std::optional<QByteArray> text
            = VolumeFile::read(path + QLatin1Char('/') + kEntryFile, kMaxEntryFileBytes, &why);
        if (!text) {
            note(id, why.isEmpty() ? QStringLiteral("its description is missing or too large") : why);
            continue;
        }
        std::optional<Entry> e = parse(*text, &why);
        if (!e) {
            note(id, why);
            continue;
        }
        // The id inside must match the folder's name, or a copied or renamed folder would appear
        // as an entry it is not.
        if (e->id != id) {
            note(id, QStringLiteral("its description names another entry"));
            continue;
        }
        if (pedalFolderName(e->pedal) != pedalFolderName(pedalId) || e->pedal != pedalId) {
            note(id, QStringLiteral("it belongs to another pedal"));
            continue;
        }
        e->folder = path;
        // Starts with the description's size and grows by each saved file below; prune adds up
        // these totals.
        e->diskBytes = text->size();
        bool whole = true;
        for (const auto& [name, kept] : { std::pair { kLoopFile, e->loop }, std::pair { kRecordFile, e->record },
                 std::pair { kBlockMapFile, e->blockMap } }) {
            if (kept != Kept::Saved)
                continue;
            const QString file = e->filePath(name);
            const int fd = VolumeFile::open(file, O_RDONLY, &why);
            // A loop must have exactly the size the description gives, which catches a cut copy.
            // The record and the block map have no stored size, so they are held just to their
            // upper limit.
            struct stat st { };
            const bool fits = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size <= maxBytesOf(name)
                && (name != kLoopFile || st.st_size == e->loopBytes);
            if (fd >= 0)
                ::close(fd);
            if (!fits) {
                note(id, fd < 0 ? why : QStringLiteral("%1 has not the size it should").arg(name));
                whole = false;
                break;
            }
            e->diskBytes += st.st_size;
        }
        if (whole)
            out.push_back(std::move(*e));
    }
    return out;
}

// Returns folder names as pedalFolderName made them, which need not equal the pedal ids. Names
// with a leading dot are skipped; pedalFolderName does not produce any.
QStringList pedals(const QString& root)
{
    QStringList out;
    for (const QString& name : LocalPath::entries(root, LocalPath::Entries::Folders)) {
        if (!name.startsWith(QLatin1Char('.')))
            out.append(name);
    }
    return out;
}

// Saves the bank's present files as a new entry, so it must run before the bank is changed. The
// caller fills in the id, pedal, group and other fields in the form parse accepts; they are not
// checked here. The kept states and loop size are corrected in `entry` along the way, even when
// the write later fails, and `folder` is set on success.
bool write(const QString& root, Entry& entry, const QString& bankFolder, const QString& code, QString* why,
    const FreeSpaceQuery& freeSpace, const StepHook& hook)
{
    const QString folder = pedalFolder(root, entry.pedal);
    if (!makeOwnFolder(root) || !makeOwnFolder(folder))
        return fail(why, isRealFolder(folder) ? diskWords(errno) : diskWords(errno ? errno : EACCES));

    // What is saved, as the bank holds it now: a file the bank does not have is Absent.
    qint64 needed = kSpaceMargin + kMaxEntryFileBytes;
    // The pairs hold pointers, so a change reaches the entry itself. A block map asked for as
    // Saved but missing from the bank becomes Absent here, and the copy loop and the description
    // then both follow that.
    for (auto [name, kept] : { std::pair { kLoopFile, &entry.loop }, std::pair { kRecordFile, &entry.record },
             std::pair { kBlockMapFile, &entry.blockMap } }) {
        if (*kept != Kept::Saved)
            continue;
        QString refused;
        const QString source = sourceOf(name, bankFolder, code);
        const VolumeFile::State state = VolumeFile::inspect(source, &refused);
        if (state == VolumeFile::State::Missing) {
            *kept = Kept::Absent;
            continue;
        }
        // A name that VolumeFile refuses ends the write before the entry's own folder is made.
        if (state == VolumeFile::State::Refused)
            return fail(why, refused);
        qint64 size = 0;
        LocalPath::kind(source, &size);
        if (size > maxBytesOf(name)) {
            // More than the pedal's format can hold is not the pedal's: not kept, as the
            // writer keeps no saved copy of it either. An undo leaves the bank without it.
            qCWarning(lcDevice).noquote() << "not kept in the history:" << VolumeFile::shown(source) << size << "bytes";
            *kept = Kept::Absent;
            continue;
        }
        if (name == kLoopFile)
            entry.loopBytes = size;
        // A 10 MiB loop with a 51-byte record needs those bytes plus the largest description and
        // the 256 KiB margin.
        needed += size;
    }
    // A query passed by the caller replaces the system's answer. The check merely spares a copy
    // that cannot fit; a disk that fills up later is still reported by the writes themselves.
    const qint64 available = freeSpace ? freeSpace(folder) : systemFreeSpace(folder);
    if (available >= 0 && available < needed)
        return fail(why, diskWords(ENOSPC));

    const QString partial = folder + QLatin1Char('/') + kPartialPrefix + entry.id;
    // mkdir fails on an existing name, so two writes cannot share a partial folder.
    if (::mkdir(LocalPath::encode(partial).constData(), 0700) != 0)
        return fail(why, diskWords(errno));
    // Held while the entry is written: a sweep by another process leaves a live partial alone.
    const int lockFd = ::open(LocalPath::encode(partial).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The lock belongs to the open descriptor, so it ends with close() or with the process. That
    // is how prune tells a live write from one that was killed.
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    // Ends a failed write: the partial folder is removed while the lock is still held, then the
    // reason is passed on.
    auto abandon = [&](const QString& text) {
        QDir(partial).removeRecursively();
        if (lockFd >= 0)
            ::close(lockFd);
        return fail(why, text);
    };

    QString failure;
    for (const auto& [name, kept] : { std::pair { kLoopFile, entry.loop }, std::pair { kRecordFile, entry.record },
             std::pair { kBlockMapFile, entry.blockMap } }) {
        if (kept != Kept::Saved)
            continue;
        const QString source = sourceOf(name, bankFolder, code);
        QString readWhy;
        const int in = VolumeFile::open(source, O_RDONLY, &readWhy);
        if (in < 0)
            return abandon(readWhy);
        const qint64 limit = maxBytesOf(name);
        qint64 copied = 0;
        // Named for the lambda below: clang 14 (the fuzz build's) refuses to capture a
        // structured binding.
        const QString fileName = name;
        const bool ok = writeFile(
            partial + QLatin1Char('/') + name,
            [&](int out, int* error) {
                // One byte more than the limit is enough to notice an oversized file: with a limit
                // of 100 the block is 101 bytes, and a longer file can fail on its first read.
                // Large limits use the 4 MiB block.
                QByteArray block(static_cast<qsizetype>(std::min(kCopyBlock, limit + 1)), Qt::Uninitialized);
                for (;;) {
                    const ssize_t n = ::read(in, block.data(), static_cast<size_t>(block.size()));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0) {
                        readWhy = QStringLiteral("the bank's old files could not be read");
                        return false;
                    }
                    if (n == 0)
                        return true;
                    copied += n;
                    // Checked again while copying, because the file may have grown since its size
                    // was taken.
                    if (copied > limit) {
                        readWhy = QStringLiteral("the bank's old %1 is larger than the pedal makes it").arg(fileName);
                        return false;
                    }
                    if (!writeAll(out, block.constData(), n, error))
                        return false;
                }
            },
            &failure);
        ::close(in);
        // A reason from the reading side comes first, since writeFile knows just that the fill
        // failed.
        if (!ok)
            return abandon(readWhy.isEmpty() ? failure : readWhy);
        // The count of bytes really copied replaces the size seen earlier; list later demands an
        // exact match with the copy.
        if (name == kLoopFile)
            entry.loopBytes = copied;
    }
    // Made after the copies, when the kept states and the loop size are final.
    const QByteArray text = serialise(entry);
    if (!writeFile(
            partial + QLatin1Char('/') + kEntryFile,
            [&](int out, int* error) { return writeAll(out, text.constData(), text.size(), error); }, &failure))
        return abandon(failure);
    syncFolderFd(partial);
    if (hook)
        hook(Step::FilesSynced);
    const QString complete = folder + QLatin1Char('/') + entry.id;
    // This rename is the moment the entry comes to exist. Before it, list passes over the folder
    // by its prefix; after it, the entry is there whole. The files must be synced first, or a
    // power cut could leave a complete name over missing data.
    if (::rename(LocalPath::encode(partial).constData(), LocalPath::encode(complete).constData()) != 0)
        return abandon(diskWords(errno));
    // Syncs the pedal's folder so that the new name itself survives a power cut.
    syncFolderFd(folder);
    if (lockFd >= 0)
        ::close(lockFd);
    entry.folder = complete;
    if (hook)
        hook(Step::Complete);
    return true;
}

void remove(const Entry& entry)
{
    // An entry that was never written has no folder, and one already gone or replaced by a link is
    // left alone.
    if (!entry.folder.isEmpty() && isRealFolder(entry.folder))
        removeEntryFolder(entry.folder);
}

// Brings a pedal's history down towards maxBytes. Entries that list skips are neither counted nor
// removed, and protected groups may keep the total above the limit.
void prune(const QString& root, const QString& pedalId, qint64 maxBytes)
{
    const QString folder = pedalFolder(root, pedalId);
    // Partial folders no writer holds: what a killed write left.
    for (const QString& name : LocalPath::entries(folder, LocalPath::Entries::Folders)) {
        if (!name.startsWith(kPartialPrefix))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The attempt does not wait: a lock held by a running writer makes it fail and the folder
        // stays. Leftovers of an interrupted removal carry the same prefix and go here too.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(path).removeRecursively();
        ::close(fd);
    }
    std::vector<Entry> entries = list(root, pedalId);
    qint64 total = 0;
    for (const Entry& e : entries)
        total += e.diskBytes;
    // Whole groups go, oldest first, and none that has one of the newest kKeepAtLeast entries:
    // half a swap could not be undone.
    QSet<QString> protectedGroups;
    // If kKeepAtLeast were 5, eight entries would start this at index 3, and five or fewer at 0,
    // protecting all of them. An older entry is protected as well when it shares a group with one
    // of these.
    for (size_t i = entries.size() > static_cast<size_t>(kKeepAtLeast) ? entries.size() - kKeepAtLeast : 0;
         i < entries.size(); ++i)
        protectedGroups.insert(entries[i].group);
    for (size_t i = 0; i < entries.size() && total > maxBytes; ++i) {
        const QString group = entries[i].group;
        // Stops at the first protected group instead of looking past it, so younger groups stay
        // even if they are not protected.
        if (protectedGroups.contains(group))
            break;
        // Takes the rest of the group even once the total is low enough. With sizes 40, 30, 30 and
        // 30, a limit of 100 and the first and third in one group, both go and 60 remains.
        for (size_t j = i; j < entries.size(); ++j) {
            if (entries[j].group == group && !entries[j].folder.isEmpty()) {
                total -= entries[j].diskBytes;
                remove(entries[j]);
                // The empty folder marks the entry as dealt with, so its size is not subtracted
                // again when the outer loop reaches it.
                entries[j].folder.clear();
            }
        }
    }
}

} // namespace HistoryLog
