#include "FirmwareImage.h"

#include "device/BrumoModel.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

const QString FirmwareImage::kFailedMessage = QStringLiteral("Firmware update failed. Please try again.");
const QString FirmwareImage::kNotCompatibleMessage
    = QStringLiteral("The current firmware file is not compatible with your device.");

QString FirmwareImage::messageFor(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Compatible:
        return {};
    case Verdict::Unreadable:
        return kFailedMessage;
    case Verdict::NotCompatible:
        return kNotCompatibleMessage;
    }
    return kFailedMessage;
}

namespace {

FirmwareImage::Result refused(
    FirmwareImage::Verdict verdict, FirmwareImage::Cause cause, const QString& headline, const QString& detail)
{
    FirmwareImage::Result r;
    r.verdict = verdict;
    r.cause = cause;
    r.headline = headline;
    r.detail = detail;
    return r;
}

// "2,097,171": thousands grouped as the messages' English words are, whatever the user's locale
// (the C locale groups nothing).
QString bytes(qint64 n)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

// How a headline names the file: by its name, as the user picked it.
QString subject(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("The file") : name;
}

QString notAnImage(const QString& name)
{
    return QStringLiteral("%1 is not a firmware image for the Brumo+.").arg(subject(name));
}

FirmwareImage::Result notAnImageResult(const QString& name)
{
    return refused(FirmwareImage::Verdict::NotCompatible, FirmwareImage::Cause::NoSignature, notAnImage(name),
        QStringLiteral("A Brumo+ firmware image starts with \"brumo+\"; this file does not."));
}

FirmwareImage::Result tooLarge(const QString& name, qint64 size)
{
    return refused(FirmwareImage::Verdict::NotCompatible, FirmwareImage::Cause::TooLarge,
        QStringLiteral("%1 is too large to be a firmware image for the Brumo+.").arg(subject(name)),
        QStringLiteral("It is %1 bytes long; the largest image the pedal can take is %2 bytes.")
            .arg(bytes(size), bytes(FirmwareImage::kHeaderSize + FirmwareImage::kMaxPayload)));
}

} // namespace

const QString FirmwareImage::kPedalNotTouched = QStringLiteral("The pedal was not touched.");

FirmwareImage::Result FirmwareImage::load(const QString& path)
{
    using V = Verdict;
    const QString name = QFileInfo(path).fileName();
    const auto missing = [&] {
        return refused(V::Unreadable, Cause::Missing, QStringLiteral("%1 cannot be found.").arg(subject(name)),
            QStringLiteral("The file %1 does not exist.").arg(path));
    };
    const auto notRegular = [&] {
        return refused(V::Unreadable, Cause::NotARegularFile, notAnImage(name),
            QStringLiteral("%1 is not a regular file (a folder, a device or a pipe).").arg(path));
    };
    // Looked at before it is opened: opening a device node can already act on the device.
    const LocalPath::Kind kind = LocalPath::kind(path);
    if (kind == LocalPath::Kind::Missing)
        return missing();
    if (kind != LocalPath::Kind::File)
        return notRegular();
    // Non-blocking, so that a FIFO put in its place meanwhile cannot wait for a writer.
    const int fd = LocalPath::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return missing();
        if (err == EACCES || err == EPERM)
            return refused(V::Unreadable, Cause::NoPermission, QStringLiteral("%1 cannot be read.").arg(subject(name)),
                QStringLiteral("You have no permission to read %1.").arg(path));
        return refused(V::Unreadable, Cause::ReadFailed, QStringLiteral("%1 cannot be read.").arg(subject(name)),
            QStringLiteral("%1 cannot be read: %2.").arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return notRegular();
    // Read by what arrives, not by the size stated: a file that grows is still cut off here.
    const qint64 limit = kHeaderSize + kMaxPayload;
    QByteArray content;
    while (content.size() <= limit) {
        const QByteArray chunk = file.read(std::min<qint64>(1 << 20, limit + 1 - content.size()));
        if (chunk.isEmpty())
            break;
        content += chunk;
    }
    if (file.error() != QFileDevice::NoError)
        return refused(V::Unreadable, Cause::ReadFailed, QStringLiteral("%1 cannot be read.").arg(subject(name)),
            QStringLiteral("%1 cannot be read: %2.").arg(path, file.errorString()));
    // Only the largest image plus one byte was read: the size the file states says how large it
    // is. Another kind of file is told as such before its size.
    if (content.size() > limit)
        return content.startsWith(kSignature) ? tooLarge(name, std::max<qint64>(st.st_size, content.size()))
                                              : notAnImageResult(name);
    qCDebug(lcHid) << "firmware file" << path << "of" << content.size() << "bytes";
    return check(content, name);
}

FirmwareImage::Result FirmwareImage::check(const QByteArray& file, const QString& name)
{
    using V = Verdict;
    // The signature first, as far as the file goes: a text file or another device's image has
    // no sum worth comparing, and "damaged" would send the user to fetch the same wrong file
    // again. Either way the verdict is the same.
    if (!kSignature.startsWith(file.left(kSignature.size())))
        return notAnImageResult(name);
    // Too short to hold even the header: none of the header's bytes past its end is read, and
    // the pedal cannot take it any more than a wrong signature, so it gets the same message.
    if (file.size() < kHeaderSize)
        return refused(V::NotCompatible, Cause::ShorterThanHeader,
            QStringLiteral("%1 is too short to be a firmware image.").arg(subject(name)),
            QStringLiteral("It is %1 bytes long; a Brumo+ firmware image has a %2-byte header and its firmware "
                           "after it.")
                .arg(bytes(file.size()))
                .arg(kHeaderSize));
    const QByteArray payload = file.mid(kHeaderSize);
    if (payload.size() > kMaxPayload)
        return tooLarge(name, file.size());
    const quint16 stored = FirmwareImageLayout::storedSum(file);
    const quint16 sum = BrumoModel::checkUpdateFirmware(payload);
    if (sum != stored)
        return refused(V::NotCompatible, Cause::PayloadSumMismatch,
            QStringLiteral("%1 is a damaged firmware image.").arg(subject(name)),
            QStringLiteral("Its firmware adds up to %1, its header says %2: the file was changed or cut short "
                           "after it was made. Fetch it again.")
                .arg(sum)
                .arg(stored));
    if (payload.isEmpty())
        return refused(V::Unreadable, Cause::NoPayload, QStringLiteral("%1 holds no firmware.").arg(subject(name)),
            QStringLiteral("It is only the %1-byte header of a firmware image, with no firmware after it to send.")
                .arg(kHeaderSize));
    Result r;
    r.verdict = V::Compatible;
    r.payload = payload;
    return r;
}
