#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class QFile;

// File names on Linux are bytes, not text. QFile::encodeName/decodeName turn bytes that are not
// valid UTF-8 into U+FFFD, so a file named with Latin-1 bytes would be looked for under another
// name and reported missing. Here every byte that is not part of a valid UTF-8 sequence becomes
// the lone surrogate U+DC80..U+DCFF and back again, so decode(encode(x)) and encode(decode(b))
// are exact; for valid UTF-8 both agree with QFile's own conversion.
//
// Qt's file classes convert with QFile::encodeName, so a path that holds such an escape must be
// opened through here (a descriptor handed to QFile or libsndfile), never by name. The
// openers also reach paths longer than the kernel's PATH_MAX, by walking the folders.
namespace LocalPath {

QByteArray encode(const QString& path);
QString decode(const QByteArray& bytes);

// open(2) on the encoded path, with O_CLOEXEC added; -1 with errno set on failure.
int open(const QString& path, int flags, mode_t mode = 0);

// `path` made absolute against the current folder, without a round trip through Qt's file name
// conversion (QFileInfo::absoluteFilePath turns bytes that are not UTF-8 into U+FFFD).
QString absolute(const QString& path);

enum class Kind { Missing, File, Folder, Other };
// What stands at `path` after following symlinks; `size` gets a file's length.
Kind kind(const QString& path, qint64* size = nullptr);

// Opens `file` on a descriptor of `path` (QFile then owns and closes it). ReadOnly, WriteOnly
// (creating, mode 0644) and ReadWrite are understood; Truncate truncates.
bool openFile(QFile& file, const QString& path, int qtOpenMode);

// The name operations Qt's QFile::remove, QDir::mkdir/rmdir and QDir::entryList do, on the
// path's own bytes. A link is removed as a link and listed as what it is, never followed.
// remove() is true when nothing of that name is left (removed now, or never there).
bool remove(const QString& path);
bool makeFolder(const QString& path);
bool removeFolder(const QString& path);
// Whether anything (a link included, even a dangling one) stands at `path`.
bool exists(const QString& path);
// The names directly inside `folder` ("." and ".." left out): the folders (not links to one)
// or everything else. Empty when it cannot be read.
enum class Entries { Folders, NonFolders };
QStringList entries(const QString& folder, Entries which);

} // namespace LocalPath
