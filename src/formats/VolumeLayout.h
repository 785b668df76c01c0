#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where things live on the pedal's volume. Everything that builds a path to a bank or one of
// its files goes through here.
namespace VolumeLayout {

inline constexpr int kBankCount = 11;

// "BANK0" .. "BANK10": the only root entries the pedal uses.
const QStringList& bankCodes();
// The bank number of a code, or none when the name is not exactly one of the eleven codes
// ("bank3", "BANK03" and "BANK11" are not banks).
std::optional<int> bankNumber(const QString& code);

// "<root>/<code>" without a trailing separator.
QString bankFolderPath(const QString& volumeRoot, const QString& code);
// "<bank folder>/LOOPER.WAV"
QString loopPath(const QString& bankFolder);
// "<bank folder>/<code>.INF"
QString recordPath(const QString& bankFolder, const QString& code);
// "<bank folder>/SYS.SYS"
QString blockMapPath(const QString& bankFolder);

inline const QString kLoopFileName = QStringLiteral("LOOPER.WAV");
inline const QString kBlockMapFileName = QStringLiteral("SYS.SYS");

} // namespace VolumeLayout
