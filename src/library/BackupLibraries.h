#pragma once

#include <QStringList>

// The libraries backups are written and checked with (archives, SHA-256), and their versions,
// for the About box.
namespace BackupLibraries {

QStringList versions();

} // namespace BackupLibraries
