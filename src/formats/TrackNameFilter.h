#pragma once

#include <QString>

// The names a user may give a track: up to 18 ASCII letters and digits, the empty name
// included. The pedal's display shows no more and no other characters.
namespace TrackNameFilter {

inline constexpr int kMaxLength = 18;

// Whole-string test of ^[A-Za-z0-9]{0,18}$ (no trailing newline slips through).
bool accepts(const QString& name);

} // namespace TrackNameFilter
