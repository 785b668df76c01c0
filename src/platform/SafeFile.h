#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The one way files are written to the pedal: the new content goes to a temporary name in the
// same folder (so on the same volume), is synced, then renamed over the old file. A pedal
// pulled out mid-write leaves the old file or the new one, never a torn one.
namespace SafeFile {

// Replaces (or creates) `path` with `bytes`. On failure the old file is untouched, the
// temporary is gone and `error` (when given) says why.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace SafeFile

namespace SafeFile {

// One file written under a temporary name in the folder of its final path, so that it can be
// renamed into place later, together with others, once everything is complete. The temporary
// is hidden (a leading dot) and removed by the destructor unless it was renamed into place.
class StagedFile {
public:
    explicit StagedFile(QString finalPath);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the empty temporary file. The folder must exist.
    bool create(QString* error = nullptr);
    // The same, handing the caller the descriptor it was created on (read-write, the caller's to
    // close), so that what is written to it needs no second open of the name.
    bool create(QString* error, int* descriptor);
    // Replaces the temporary's content with `bytes`.
    bool write(const QByteArray& bytes, QString* error = nullptr);
    // Gives the temporary the permissions of an ordinary file (temporaries are created
    // readable by the owner only).
    void setOrdinaryPermissions();
    // setOrdinaryPermissions(), then forces the temporary's content to the disk.
    bool sync(QString* error = nullptr);
    // Renames the temporary over the final path (replacing it in one step).
    bool commit(QString* error = nullptr);
    // Removes the temporary; nothing when it was committed or never created.
    void discard();
    // Lets go of the temporary without removing it: something else (a commit note) now
    // answers for it.
    void keep() { m_tempPath.clear(); }

    const QString& finalPath() const { return m_finalPath; }
    // Empty until create() succeeded.
    const QString& tempPath() const { return m_tempPath; }
    bool isCommitted() const { return m_committed; }

private:
    QString m_finalPath;
    QString m_tempPath;
    bool m_committed = false;
};

// Where a file written "to `path`" (an export, a conversion) really goes: `path` itself when
// nothing or a regular file stands there, the regular file a symbolic link names (a missing
// one is created) when it is a link. None, with `why` saying so, when it is a folder, a device
// node, a FIFO or a socket: renaming a new file over those would destroy them.
std::optional<QString> replaceableTarget(const QString& path, QString* why = nullptr);

// Renames `from` to `to`, replacing an existing `to` in one step.
bool replaceFile(const QString& from, const QString& to, QString* error = nullptr);

// Forces a file's written data to the disk.
bool syncFile(const QString& path, QString* error = nullptr);
// The same through a descriptor already open on it.
bool syncDescriptor(int fd, QString* error = nullptr);

// Forces a folder's entries (new names, renames) to the disk. Best effort: some file systems
// cannot sync a folder, which is not an error.
void syncFolder(const QString& path);

// Forces everything written on the file system that holds `path` (a file or a folder) to the
// disk in one call: the data and entries of every file, as syncFile and syncFolder would one by
// one. The kernel's flusher does the write-back, not the caller's thread.
bool syncVolume(const QString& path, QString* error = nullptr);

} // namespace SafeFile
