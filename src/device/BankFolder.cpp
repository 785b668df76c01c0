#include "BankFolder.h"

#include "platform/LocalPath.h"

#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace BankFolder {

namespace {

    void say(QString* why, const QString& text)
    {
        if (why)
            *why = text;
    }

} // namespace

Kind inspect(const QString& bankFolder, QString* why)
{
    const QString root = QFileInfo(bankFolder).absolutePath();
    // Said by the bank's name: where the pedal is mounted is nothing the user needs to read.
    const QString code = QFileInfo(bankFolder).fileName();
#if defined(Q_OS_UNIX)
    struct stat bank { };
    if (::lstat(LocalPath::encode(bankFolder).constData(), &bank) != 0)
        return Kind::Missing;
    if (S_ISLNK(bank.st_mode)) {
        say(why, QStringLiteral("%1 is a symbolic link, not a folder of the pedal").arg(code));
        return Kind::Foreign;
    }
    if (!S_ISDIR(bank.st_mode)) {
        say(why, QStringLiteral("%1 on the pedal is not a folder").arg(code));
        return Kind::Foreign;
    }
    // The root itself may be reached through links (a mount point under a linked folder);
    // what counts is that the bank lies on the same file system as the root.
    struct stat volume { };
    if (::stat(LocalPath::encode(root).constData(), &volume) != 0 || volume.st_dev != bank.st_dev) {
        say(why, QStringLiteral("%1 is not on the pedal's volume").arg(code));
        return Kind::Foreign;
    }
    return Kind::Real;
#else
    const QFileInfo info(bankFolder);
    if (!info.exists() && !info.isSymLink())
        return Kind::Missing;
    if (info.isSymLink() || info.isJunction() || !info.isDir()) {
        say(why, QStringLiteral("%1 is not a folder of the pedal").arg(code));
        return Kind::Foreign;
    }
    Q_UNUSED(root);
    return Kind::Real;
#endif
}

} // namespace BankFolder
