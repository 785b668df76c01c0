#pragma once

#include <QString>

// The device logo the update server hands out is shown in the window, so only a file that
// really decodes as a PNG image of a sensible size may take the place of the logo held: an
// error page, an empty or a cut body would otherwise replace a good logo with nothing.
namespace LogoImage {

// A logo is a small picture; anything larger is not one.
inline constexpr int kMaxSide = 2048;
inline constexpr qint64 kMaxFileBytes = 4LL * 1024 * 1024;

// Empty when the file at `path` decodes whole as a PNG image no wider or taller than kMaxSide;
// otherwise why not, in words for a log or a terminal.
QString problem(const QString& path);

} // namespace LogoImage
