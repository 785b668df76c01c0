#pragma once

#include <QStringList>

// The libraries the audio floor reads, converts, decodes and measures with, each with the
// version it tells (or, where it tells none at run time, the one it was built against): the
// About box lists them.
namespace AudioLibraries {

QStringList versions();

} // namespace AudioLibraries
