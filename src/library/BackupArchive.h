#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct archive;

// The backup archive: a tar (or a zip) that any archive tool opens, holding "BANKn/BANKn.INF",
// "BANKn/SYS.SYS" and "BANKn/LOOPER.WAV" for every bank and, last, a manifest with each file's
// size and SHA-256. The manifest comes last so that a backup reads the pedal once.
//
// An archive is untrusted input: only these exact names pass (no "..", no absolute path, no
// other file), only regular files (no link, no device), each at most once, each within the
// size its kind can have, and no more entries than a pedal holds.
namespace BackupArchive {

inline const QString kManifestName = QStringLiteral("BRUMO-BACKUP.txt");
inline const QByteArray kManifestMagic = "brumo-backup 1";
inline constexpr qint64 kMaxManifestBytes = 64 * 1024;
// Eleven banks of three files, the manifest, and nothing else.
inline constexpr int kMaxEntries = 11 * 3 + 1;
// The pedal writes 51-byte records and reads their first 51 bytes; a longer one (a firmware
// that writes more) is kept whole, up to this.
inline constexpr qint64 kMaxRecordBytes = 64 * 1024;
// Room for a header beyond the 44 bytes the pedal's own files have (a pedal may write more).
inline constexpr qint64 kMaxLoopHeaderBytes = 1024 * 1024;

struct File {
    QString path; // "BANK3/LOOPER.WAV"
    qint64 size = 0;
    QByteArray sha256; // lower-case hex
};

struct Manifest {
    QStringList banks; // bank folders the pedal had, in bank order, with files or without
    QList<File> files;
};

QByteArray format(const Manifest& manifest);
// None, with `why` naming the fault, when the manifest is not ours or breaks the rules (a file
// listed twice, a name that is not a bank file, a size beyond its kind's bound).
std::optional<Manifest> parse(const QByteArray& text, QString* why);

// The bank code and file name of an archive path that names a bank file, none otherwise.
struct BankFile {
    QString code;
    QString name; // "BANK3.INF", "SYS.SYS" or "LOOPER.WAV"
};
std::optional<BankFile> bankFileOf(const QString& archivePath);
// The largest a file of that name can be.
qint64 maxBytes(const BankFile& file);

// libarchive, written in blocks: a file's content is never held whole.
class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // A zip when `zip`, a tar otherwise; written to `path` (which is created or truncated).
    bool open(const QString& path, bool zip, QString* why);
    bool beginFile(const QString& name, qint64 size, QString* why);
    bool write(const char* data, qint64 size, QString* why);
    bool close(QString* why);

private:
    struct archive* m_a = nullptr;
    int m_fd = -1;
};

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // `path` must be a regular file; anything else (a FIFO that would block) is refused
    // before it is read. The file is read `blockSize` bytes at a time; what is skipped is
    // seeked over, never read.
    bool open(const QString& path, QString* why, qint64 blockSize = 1 << 20);
    enum class Next { Entry, End, Failed };
    // The next entry's header; Failed with `why` for a damaged or foreign archive.
    Next next(QString* why);
    // The current entry.
    QString path() const { return m_path; }
    bool isRegularFile() const { return m_regular; }
    // Its size as its header gives it; -1 when the header has none.
    qint64 entrySize() const { return m_entrySize; }
    // Up to `size` bytes of the current entry; 0 at its end, -1 with `why` on a damaged archive.
    qint64 read(char* data, qint64 size, QString* why);
    // Passes over the rest of the current entry without reading it (a seek on a plain archive;
    // a compressed one is read through).
    bool skip(QString* why);
    // Bytes of the archive file consumed so far, and its size: the progress of a reading.
    qint64 position() const;
    qint64 fileSize() const { return m_fileSize; }
    // Bytes actually read from the archive file so far (seeks not counted).
    qint64 bytesRead() const;

    struct Source; // the file under libarchive's callbacks

private:
    struct archive* m_a = nullptr;
    std::unique_ptr<Source> m_source;
    int m_fd = -1;
    qint64 m_fileSize = 0;
    QString m_archive;
    QString m_path;
    bool m_regular = false;
    qint64 m_entrySize = -1;
};

} // namespace BackupArchive
