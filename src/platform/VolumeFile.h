#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QFile;

// Files on the pedal's volume are untrusted input: anyone can label a USB stick as the pedal.
// A name there may be a symbolic link out of the volume, a hard link to another bank's loop, a
// FIFO that blocks whoever opens it, or a device node that never ends. Brumo opens a file there
// only when it is a regular file with a single link, and never through a link: the last
// component is opened with O_NOFOLLOW and O_NONBLOCK, and so is the folder holding it (the bank
// folder), so that a bank swapped for a link after it was checked is not followed either.
// Everything is decided on the opened descriptor, not on an earlier look at the name.
namespace VolumeFile {

enum class State {
    Missing, // nothing of that name
    Plain, // a regular file with one link
    Refused, // anything else; `why` names it and says what it is
};

// What stands at `path`, without following a link.
State inspect(const QString& path, QString* why = nullptr);

// open(2) of a plain file (flags of O_RDONLY, O_RDWR or O_WRONLY; no O_CREAT): -1 with `why`
// set when it is missing, is not a plain file or cannot be opened. The descriptor is blocking
// again once open. A plain file that could not be opened (no permission, an I/O error) is
// Refused as well, with `error` (when given) set to the open's errno; it stays 0 for what is
// refused by its kind (a link, a FIFO, a hard link).
int open(const QString& path, int flags, QString* why = nullptr, State* state = nullptr, int* error = nullptr);

// The same, handed to `file` (which then owns the descriptor).
bool openFile(QFile& file, const QString& path, int qtOpenMode, QString* why = nullptr, State* state = nullptr,
    int* error = nullptr);

// The content of a plain file of at most `maxBytes` bytes. None when it is missing (`state`
// says Missing), refused, or larger than that: more than the format can hold is not ours.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why = nullptr, State* state = nullptr);

// Text read from the volume or from an archive (a lock's holder, a file name) is anyone's:
// escape sequences in it must not reach a terminal, and line breaks must not forge lines of our
// own. Every character that does not print becomes U+FFFD.
QString printable(const QString& text);

// A file of the pedal as its owner sees it on the stick ("BANK3's LOOPER.WAV"): where the
// volume is mounted, or a path inside it, means nothing to the user and stays out of messages.
QString shown(const QString& path);

} // namespace VolumeFile
