#include "FirmwareImage.h"

#include "device/BrumoModel.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QFile>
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

FirmwareImage::Result refused(FirmwareImage::Verdict verdict, FirmwareImage::Cause cause, const QString& detail)
{
    FirmwareImage::Result r;
    r.verdict = verdict;
    r.cause = cause;
    r.detail = detail;
    return r;
}

QString bytes(qint64 n)
{
    return QLocale::c().toString(n);
}

} // namespace

const QString FirmwareImage::kPedalNotTouched = QStringLiteral("The pedal was not touched.");

FirmwareImage::Result FirmwareImage::load(const QString& path)
{
    using V = Verdict;
    // Looked at before it is opened: opening a device node can already act on the device.
    const LocalPath::Kind kind = LocalPath::kind(path);
    if (kind == LocalPath::Kind::Missing)
        return refused(V::Unreadable, Cause::Missing, QStringLiteral("The file %1 does not exist.").arg(path));
    if (kind != LocalPath::Kind::File)
        return refused(V::Unreadable, Cause::NotARegularFile,
            QStringLiteral("%1 is not a regular file (a folder, a device or a pipe), so it is no firmware image.")
                .arg(path));
    // Non-blocking, so that a FIFO put in its place meanwhile cannot wait for a writer.
    const int fd = LocalPath::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return refused(V::Unreadable, Cause::Missing, QStringLiteral("The file %1 does not exist.").arg(path));
        if (err == EACCES || err == EPERM)
            return refused(
                V::Unreadable, Cause::NoPermission, QStringLiteral("You have no permission to read %1.").arg(path));
        return refused(V::Unreadable, Cause::ReadFailed,
            QStringLiteral("%1 cannot be read: %2.").arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refused(V::Unreadable, Cause::NotARegularFile,
            QStringLiteral("%1 is not a regular file (a folder, a device or a pipe), so it is no firmware image.")
                .arg(path));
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
        return refused(
            V::Unreadable, Cause::ReadFailed, QStringLiteral("%1 cannot be read: %2.").arg(path, file.errorString()));
    if (content.size() > limit)
        return refused(V::NotCompatible, Cause::TooLarge,
            QStringLiteral("The file is larger than the largest image the pedal can take (%1 bytes).")
                .arg(bytes(limit)));
    qCDebug(lcHid) << "firmware file" << path << "of" << content.size() << "bytes";
    return check(content);
}

FirmwareImage::Result FirmwareImage::check(const QByteArray& file)
{
    using V = Verdict;
    if (file.size() < kHeaderSize)
        return refused(V::Unreadable, Cause::ShorterThanHeader,
            QStringLiteral("The file is %1 bytes long, shorter than the %2-byte header of a Brumo+ firmware image.")
                .arg(bytes(file.size()))
                .arg(kHeaderSize));
    const QByteArray payload = file.mid(kHeaderSize);
    if (payload.size() > kMaxPayload)
        return refused(V::NotCompatible, Cause::TooLarge,
            QStringLiteral("Its firmware is %1 bytes long, more than the pedal can take (%2 bytes).")
                .arg(bytes(payload.size()), bytes(kMaxPayload)));
    const quint16 stored = FirmwareImageLayout::storedSum(file);
    const quint16 sum = BrumoModel::checkUpdateFirmware(payload);
    // The sum first, then the signature, as the pedal's updater has always been checked.
    if (sum != stored)
        return refused(V::NotCompatible, Cause::PayloadSumMismatch,
            QStringLiteral("The image is damaged: its firmware adds up to %1, its header says %2.")
                .arg(sum)
                .arg(stored));
    if (!file.startsWith(kSignature))
        return refused(V::NotCompatible, Cause::NoSignature,
            QStringLiteral("The file is not a Brumo+ firmware image (it does not start with \"brumo+\")."));
    if (payload.isEmpty())
        return refused(
            V::Unreadable, Cause::NoPayload, QStringLiteral("The image holds a header and no firmware to send."));
    Result r;
    r.verdict = V::Compatible;
    r.payload = payload;
    return r;
}
