#pragma once

#include <QByteArray>
#include <QString>

// The one way files are written to the pedal: the new content goes to a temporary name in the
// same folder (so on the same volume), is synced, then renamed over the old file. A pedal
// pulled out mid-write leaves the old file or the new one, never a torn one.
namespace SafeFile {

// Replaces (or creates) `path` with `bytes`. On failure the old file is untouched, the
// temporary is gone and `error` (when given) says why.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace SafeFile
