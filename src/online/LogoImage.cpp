/*
 * Decides whether a file is a usable logo by reading it within a size limit and decoding it
 * completely in memory with libpng's simplified API.
 */
#include "LogoImage.h"

#include <QFile>
#include <png.h>
#include <vector>

namespace LogoImage {

QString problem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    // One byte beyond the limit is enough to tell a file that is too large from one of exactly
    // 4194304 bytes, without reading the rest.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return QStringLiteral("the logo is larger than %1 bytes").arg(kMaxFileBytes);
    if (bytes.isEmpty())
        return QStringLiteral("the logo is empty");

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(), static_cast<size_t>(bytes.size())))
        return QStringLiteral("the logo is not a PNG image (%1)").arg(QString::fromLatin1(image.message));
    // The sides are checked before the pixel buffer is allocated, which keeps it to 2048 x 2048 x
    // 4 bytes, or 16 MiB.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        const QString why = QStringLiteral("the logo is %1 x %2 pixels, not a logo").arg(image.width).arg(image.height);
        // Leaving between begin and finish must free the decoder state by hand;
        // png_image_finish_read() does so itself, even when it fails.
        png_image_free(&image);
        return why;
    }
    // Decoding every row is what finds a cut or damaged body: the header alone can be whole.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return QStringLiteral("the logo is a damaged PNG image (%1)").arg(QString::fromLatin1(image.message));
    return {};
}

} // namespace LogoImage
