#pragma once

#include <QString>

// Whether a bank folder is one the pedal itself could have made: a real folder directly on
// the pedal's volume. A symbolic link (BANK3 -> BANK0) or a folder of another file system
// mounted over a bank would let a write to one bank land in another bank or off the pedal,
// so such an entry is listed as an empty bank and never written to.
namespace BankFolder {

enum class Kind {
    Missing, // nothing of that name: an import may create the folder
    Real, // a folder, not a link, on the same device as the volume root
    Foreign, // anything else: a link, a file, a mount point of another device
};

// `bankFolder` is "<volume root>/<code>" (VolumeLayout::bankFolderPath); its parent is the
// volume root. `why` says what is wrong with a Foreign entry.
Kind inspect(const QString& bankFolder, QString* why = nullptr);

inline bool isReal(const QString& bankFolder)
{
    return inspect(bankFolder) == Kind::Real;
}

} // namespace BankFolder
