#include "FirmwareImage.h"

#include "device/BrumoModel.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>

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

FirmwareImage::Result FirmwareImage::load(const QString& path)
{
    Result r;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        r.detail
            = info.isDir() ? QStringLiteral("%1 is a folder").arg(path) : QStringLiteral("%1 does not exist").arg(path);
        return r;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.detail = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return r;
    }
    // Nothing larger than the largest image the pedal can take is read into memory.
    if (file.size() > kHeaderSize + kMaxPayload) {
        r.verdict = Verdict::NotCompatible;
        r.detail = QStringLiteral("%1 holds %2 bytes, more than the pedal can address").arg(path).arg(file.size());
        return r;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        r.detail = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return r;
    }
    qCDebug(lcHid) << "firmware file" << path << "of" << bytes.size() << "bytes";
    return check(bytes);
}

FirmwareImage::Result FirmwareImage::check(const QByteArray& file)
{
    Result r;
    if (file.size() < kHeaderSize) {
        r.detail = QStringLiteral("%1 bytes, shorter than the %2-byte header").arg(file.size()).arg(kHeaderSize);
        return r;
    }
    const QByteArray payload = file.mid(kHeaderSize);
    if (payload.size() > kMaxPayload) {
        r.verdict = Verdict::NotCompatible;
        r.detail = QStringLiteral("a payload of %1 bytes needs more than 65,536 packets").arg(payload.size());
        return r;
    }
    const quint16 stored = FirmwareImageLayout::storedSum(file);
    const quint16 sum = BrumoModel::checkUpdateFirmware(payload);
    // The sum first, then the signature, as the pedal's updater has always been checked.
    if (sum != stored) {
        r.verdict = Verdict::NotCompatible;
        r.detail = QStringLiteral("payload sum %1, header says %2").arg(sum).arg(stored);
        return r;
    }
    if (!file.startsWith(kSignature)) {
        r.verdict = Verdict::NotCompatible;
        r.detail = QStringLiteral("no \"brumo+\" signature");
        return r;
    }
    r.verdict = Verdict::Compatible;
    r.payload = payload;
    return r;
}
