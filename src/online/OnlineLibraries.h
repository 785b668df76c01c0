#pragma once

#include <QStringList>

// The libraries the online floor reads the server's manifest and logo images with, and their
// versions, for the About box.
namespace OnlineLibraries {

QStringList versions();

} // namespace OnlineLibraries
