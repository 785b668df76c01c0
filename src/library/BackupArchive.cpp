/*
 * Writes and reads the backup archive through libarchive and turns its manifest into text and
 * back. A Writer goes through open(), then beginFile() and write() for each entry, then close(); a
 * Reader goes through open(), then next() for each entry, with read() or skip() for its content.
 * bankFileOf() decides which names belong to a bank, and parse() combines it with maxBytes() to
 * bound what a manifest may list. Reader applies no such limits to entries, which is left to its
 * caller. Failures come back as a false, empty or negative value or Next::Failed, with the reason
 * in `why`, which may be null.
 */
#include "BackupArchive.h"

#include "device/BankCommit.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/VolumeFile.h"
#include "transfer/TransferCore.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BackupArchive {

namespace {

    void say(QString* why, const QString& text)
    {
        if (why)
            *why = text;
    }

    QString errorOf(struct archive* a)
    {
        const char* text = archive_error_string(a);
        return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
    }

    bool isHex64(const QByteArray& s)
    {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        return hex.match(QString::fromLatin1(s)).hasMatch();
    }

} // namespace

// Requires exactly one slash, a known code before it and one of three names after it. The record's
// name must repeat its folder: "BANK3/BANK3.INF" passes, "BANK3/BANK4.INF" does not. Matching
// whole names leaves no room for "..", a leading slash or a deeper folder.
std::optional<BankFile> bankFileOf(const QString& archivePath)
{
    const qsizetype slash = archivePath.indexOf(QLatin1Char('/'));
    if (slash < 0 || archivePath.indexOf(QLatin1Char('/'), slash + 1) >= 0)
        return std::nullopt;
    const QString code = archivePath.left(slash);
    const QString name = archivePath.mid(slash + 1);
    if (!VolumeLayout::bankNumber(code))
        return std::nullopt;
    if (name != VolumeLayout::kLoopFileName && name != VolumeLayout::kBlockMapFileName
        && name != code + QStringLiteral(".INF"))
        return std::nullopt;
    return BankFile { code, name };
}

qint64 maxBytes(const BankFile& file)
{
    if (file.name == VolumeLayout::kLoopFileName)
        return TransferCore::kMaxAudioBytes + kMaxLoopHeaderBytes;
    if (file.name == VolumeLayout::kBlockMapFileName)
        return BankCommit::maxBlockMapBytes();
    // What is left is the record, because bankFileOf() lets just three names through. A fourth
    // kind of file would need its own bound here.
    return kMaxRecordBytes;
}

// The words are parted by single spaces and nothing is escaped, so codes and paths must hold no
// space. Names that bankFileOf() accepts are plain ASCII, and toLatin1() keeps them whole.
QByteArray format(const Manifest& manifest)
{
    QByteArray text = kManifestMagic + '\n';
    for (const QString& bank : manifest.banks)
        text += "bank " + bank.toLatin1() + '\n';
    for (const File& f : manifest.files)
        text += "file " + f.path.toLatin1() + ' ' + QByteArray::number(f.size) + ' ' + f.sha256 + '\n';
    return text;
}

// Reads what format() writes and gives up at the first line that breaks a rule, so a caller gets a
// whole manifest or none.
std::optional<Manifest> parse(const QByteArray& text, QString* why)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kManifestMagic) {
        say(why, QStringLiteral("%1 is not the manifest of a Brumo backup").arg(kManifestName));
        return std::nullopt;
    }
    Manifest m;
    QSet<QString> paths;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // The text ends with a newline, so split() yields an empty last item; blank lines
        // elsewhere pass too.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> words = line.split(' ');
        const QString bad = QStringLiteral("line %1 of %2 is not understood").arg(i + 1).arg(kManifestName);
        if (words.size() == 2 && words[0] == "bank") {
            const QString code = QString::fromLatin1(words[1]);
            // A repeated bank is refused like an unknown one, which keeps m.banks free of
            // duplicates.
            if (!VolumeLayout::bankNumber(code) || m.banks.contains(code)) {
                say(why, bad);
                return std::nullopt;
            }
            m.banks.append(code);
            continue;
        }
        if (words.size() != 4 || words[0] != "file") {
            say(why, bad);
            return std::nullopt;
        }
        const QString path = QString::fromLatin1(words[1]);
        const std::optional<BankFile> bankFile = bankFileOf(path);
        if (!bankFile) {
            say(why,
                QStringLiteral("%1 lists %2, which is no file of a bank")
                    .arg(kManifestName, VolumeFile::printable(path)));
            return std::nullopt;
        }
        if (paths.contains(path)) {
            say(why, QStringLiteral("%1 lists %2 twice").arg(kManifestName, path));
            return std::nullopt;
        }
        bool ok = false;
        const qint64 size = words[2].toLongLong(&ok);
        // The bound depends on the kind of file, so this check needs the result of bankFileOf()
        // above. Only lower-case hex passes as a hash.
        if (!ok || size < 0 || size > maxBytes(*bankFile) || !isHex64(words[3])) {
            say(why, bad);
            return std::nullopt;
        }
        paths.insert(path);
        m.files.append(File { path, size, words[3] });
    }
    // Done after the whole text is read, so a "file" line may stand before its "bank" line. The
    // dereference holds because each path in m.files has already passed bankFileOf().
    for (const File& f : m.files) {
        if (!m.banks.contains(bankFileOf(f.path)->code)) {
            say(why, QStringLiteral("%1 lists %2 without its bank").arg(kManifestName, f.path));
            return std::nullopt;
        }
    }
    return m;
}

Writer::Writer() = default;

// Freeing the archive may still write buffered bytes to m_fd, so the descriptor is closed second.
// After a successful close() m_fd is -1 and is not closed again.
Writer::~Writer()
{
    if (m_a)
        archive_write_free(m_a);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Writer::open(const QString& path, bool zip, QString* why)
{
    m_fd = LocalPath::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (m_fd < 0) {
        say(why, QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_a = archive_write_new();
    // Loops hardly compress: stored as they are, a backup costs what copying them costs.
    const int formatSet = zip ? archive_write_set_format_zip(m_a) : archive_write_set_format_pax_restricted(m_a);
    // The format has to be set before its option, and the output is opened last. The chain stops
    // at the first failure, so errorOf() reports that one; the archive and descriptor then stay
    // for the destructor to release.
    if (formatSet != ARCHIVE_OK || (zip && archive_write_set_options(m_a, "zip:compression=store") != ARCHIVE_OK)
        || archive_write_set_bytes_per_block(m_a, 64 * 1024) != ARCHIVE_OK
        || archive_write_open_fd(m_a, m_fd) != ARCHIVE_OK) {
        say(why, QStringLiteral("cannot write %1: %2").arg(path, errorOf(m_a)));
        return false;
    }
    return true;
}

bool Writer::beginFile(const QString& name, qint64 size, QString* why)
{
    struct archive_entry* entry = archive_entry_new();
    const QByteArray utf8 = name.toUtf8();
    archive_entry_set_pathname(entry, utf8.constData());
    // The size goes into the header ahead of the content, so the caller must know it beforehand
    // and then write exactly that many bytes.
    archive_entry_set_size(entry, size);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, ::time(nullptr), 0);
    const int r = archive_write_header(m_a, entry);
    archive_entry_free(entry);
    if (r != ARCHIVE_OK) {
        say(why, QStringLiteral("cannot write %1 into the archive: %2").arg(name, errorOf(m_a)));
        return false;
    }
    return true;
}

bool Writer::write(const char* data, qint64 size, QString* why)
{
    // libarchive may take less than it was offered, so the loop moves on by what it took. Zero
    // counts as a failure, or the loop would never end.
    while (size > 0) {
        const la_ssize_t n = archive_write_data(m_a, data, static_cast<size_t>(size));
        if (n <= 0) {
            say(why, QStringLiteral("cannot write the archive: %1").arg(errorOf(m_a)));
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool Writer::close(QString* why)
{
    // Finishes the last entry and writes the archive's closing part, such as a zip's directory.
    // This has to come before the sync below, or those bytes would not be covered by it.
    const int r = archive_write_close(m_a);
    if (r != ARCHIVE_OK) {
        say(why, QStringLiteral("cannot write the archive: %1").arg(errorOf(m_a)));
        return false;
    }
    // libarchive leaves a descriptor it was handed open, so it is closed here. Both results are
    // checked because a buffered write may fail as late as this.
    if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
        m_fd = -1;
        say(why, QStringLiteral("cannot write the archive: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_fd = -1;
    return true;
}

// State shared by Reader and the three callbacks. `fd` is borrowed, since Reader closes it;
// `buffer` is lent to libarchive without a copy, so it must keep its size and place while the
// archive is open.
struct Reader::Source {
    int fd = -1;
    qint64 blockSize = 0;
    QByteArray buffer;
    qint64 bytesRead = 0;
};

namespace {

    // The callbacks of archive_read_open_fd, with the bytes read counted: a listing must show
    // that it passed over the loops rather than read them.
    la_ssize_t readBlock(struct archive* a, void* data, const void** buffer)
    {
        auto* s = static_cast<Reader::Source*>(data);
        for (;;) {
            const ssize_t n = ::read(s->fd, s->buffer.data(), static_cast<size_t>(s->blockSize));
            // A signal broke in before anything was read, so the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                archive_set_error(a, errno, "cannot read the archive");
                return -1;
            }
            // At the end of the file n is 0, which adds nothing here and tells libarchive that the
            // input is over.
            s->bytesRead += n;
            *buffer = s->buffer.constData();
            return n;
        }
    }

    // Rounds the request down to whole blocks: with blocks of 16,384 a request for 100,000 seeks
    // over 98,304 and leaves 1,696 to be read. Returning 0 means nothing was skipped, and
    // libarchive then reads through instead, so a failed seek here is no error.
    la_int64_t skipBytes(struct archive*, void* data, la_int64_t request)
    {
        auto* s = static_cast<Reader::Source*>(data);
        // Whole blocks only; libarchive reads whatever is left over.
        const la_int64_t whole = (request / s->blockSize) * s->blockSize;
        if (whole <= 0)
            return 0;
        const off_t from = ::lseek(s->fd, 0, SEEK_CUR);
        if (from < 0)
            return 0;
        const off_t to = ::lseek(s->fd, static_cast<off_t>(whole), SEEK_CUR);
        return to < 0 ? 0 : static_cast<la_int64_t>(to - from);
    }

    // Lets libarchive reach a zip's directory, which stands at the end of the file. Unlike a skip,
    // a failed seek has no fallback and is reported as fatal.
    la_int64_t seekTo(struct archive* a, void* data, la_int64_t offset, int whence)
    {
        auto* s = static_cast<Reader::Source*>(data);
        const off_t at = ::lseek(s->fd, static_cast<off_t>(offset), whence);
        if (at < 0) {
            archive_set_error(a, errno, "cannot seek in the archive");
            return ARCHIVE_FATAL;
        }
        return static_cast<la_int64_t>(at);
    }

} // namespace

Reader::Reader() = default;

// The archive is freed while m_source and the descriptor still exist, since its callbacks use
// both. m_source goes last, when the members are destroyed.
Reader::~Reader()
{
    if (m_a)
        archive_read_free(m_a);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Reader::open(const QString& path, QString* why, qint64 blockSize)
{
    // Opened without waiting: a FIFO would block the open until a writer came.
    m_fd = LocalPath::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st { };
    if (m_fd < 0) {
        say(why, QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say(why, QStringLiteral("%1 is not a regular file").arg(path));
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_fileSize = st.st_size;
    m_archive = path;
    m_a = archive_read_new();
    archive_read_support_format_tar(m_a);
    archive_read_support_format_zip(m_a);
    // A backup packed again by another tool may be compressed; every entry is bounded anyway.
    archive_read_support_filter_gzip(m_a);
    archive_read_support_filter_bzip2(m_a);
    archive_read_support_filter_xz(m_a);
    archive_read_support_filter_zstd(m_a);
    m_source = std::make_unique<Source>();
    m_source->fd = m_fd;
    // skipBytes() divides by the block size, so it must not be zero; the floor also gives the
    // buffer room for a tar record of 512 bytes.
    m_source->blockSize = std::max<qint64>(blockSize, 512);
    m_source->buffer.resize(static_cast<qsizetype>(m_source->blockSize));
    archive_read_set_read_callback(m_a, readBlock);
    archive_read_set_skip_callback(m_a, skipBytes);
    archive_read_set_seek_callback(m_a, seekTo);
    archive_read_set_callback_data(m_a, m_source.get());
    if (archive_read_open1(m_a) != ARCHIVE_OK) {
        say(why, QStringLiteral("%1 is not an archive that can be read: %2").arg(path, errorOf(m_a)));
        return false;
    }
    return true;
}

// Moves to the next header and replaces what path(), entrySize() and isRegularFile() return.
// Content of the current entry that was not read is passed over by libarchive.
Reader::Next Reader::next(QString* why)
{
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(m_a, &entry);
    if (r == ARCHIVE_EOF)
        return Next::End;
    // A warning still comes with a usable header and is let through. On failure m_path keeps the
    // previous entry's name, so the message can say where the damage starts; an empty one means no
    // named entry was reached.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        say(why,
            m_path.isEmpty() ? QStringLiteral("%1 is not an archive that can be read: %2").arg(m_archive, errorOf(m_a))
                             : QStringLiteral("%1 is damaged after %2: %3")
                                   .arg(m_archive, VolumeFile::printable(m_path), errorOf(m_a)));
        return Next::Failed;
    }
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    // The raw name is the fallback when libarchive cannot give it as UTF-8. With neither, the path
    // is empty and matches no name of a backup.
    m_path = utf8 ? QString::fromUtf8(utf8) : raw ? QString::fromLocal8Bit(raw) : QString();
    m_entrySize = archive_entry_size_is_set(entry) ? static_cast<qint64>(archive_entry_size(entry)) : -1;
    // A hard link can carry the type of a regular file, so the link fields are checked as well as
    // the type.
    m_regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr
        && archive_entry_symlink(entry) == nullptr;
    return Next::Entry;
}

qint64 Reader::read(char* data, qint64 size, QString* why)
{
    // May return less than was asked for before the entry ends; only 0 marks the end, so callers
    // have to loop.
    const la_ssize_t n = archive_read_data(m_a, data, static_cast<size_t>(size));
    if (n < 0) {
        say(why, QStringLiteral("%1 is damaged in the archive: %2").arg(VolumeFile::printable(m_path), errorOf(m_a)));
        return -1;
    }
    return n;
}

bool Reader::skip(QString* why)
{
    if (archive_read_data_skip(m_a) == ARCHIVE_OK)
        return true;
    say(why, QStringLiteral("%1 is damaged in the archive: %2").arg(VolumeFile::printable(m_path), errorOf(m_a)));
    return false;
}

qint64 Reader::bytesRead() const
{
    return m_source ? m_source->bytesRead : 0;
}

qint64 Reader::position() const
{
    // Index -1 picks the filter nearest the file, so a compressed archive is counted in compressed
    // bytes and can be set against fileSize().
    return m_a ? archive_filter_bytes(m_a, -1) : 0;
}

} // namespace BackupArchive
