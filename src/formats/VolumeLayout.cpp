/*
 * Builds paths on the volume by joining strings and never touches the disk. The list of codes is
 * made once and also serves as the map to numbers, since a code's index is its bank number.
 */
#include "VolumeLayout.h"

namespace VolumeLayout {

const QStringList& bankCodes()
{
    static const QStringList codes = [] {
        QStringList c;
        for (int i = 0; i < kBankCount; ++i)
            c.append(QStringLiteral("BANK%1").arg(i));
        return c;
    }();
    return codes;
}

std::optional<int> bankNumber(const QString& code)
{
    const int i = bankCodes().indexOf(code);
    if (i < 0)
        return std::nullopt;
    return i;
}

QString bankFolderPath(const QString& volumeRoot, const QString& code)
{
    QString root = volumeRoot;
    // "/mnt/pedal//" becomes "/mnt/pedal", so the join below puts a single separator before the
    // code.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QLatin1Char('/') + code;
}

QString loopPath(const QString& bankFolder)
{
    return bankFolder + QLatin1Char('/') + kLoopFileName;
}

QString recordPath(const QString& bankFolder, const QString& code)
{
    return bankFolder + QLatin1Char('/') + code + QStringLiteral(".INF");
}

QString blockMapPath(const QString& bankFolder)
{
    return bankFolder + QLatin1Char('/') + kBlockMapFileName;
}

} // namespace VolumeLayout
