#pragma once

#include <QString>

// The names a user may give a track: up to 18 ASCII letters and digits, the empty name
// included. The pedal's display shows no more and no other characters.
namespace TrackNameFilter {

inline constexpr int kMaxLength = 18;

// Whole-string test of ^[A-Za-z0-9]{0,18}$ (no trailing newline slips through): a new name
// given from scratch (brumoctl rename).
bool accepts(const QString& name);

// Whether one change of a name in the editor is taken. The rule is checked on what the change
// types, not on the name it went into: the characters it inserts must be letters and digits,
// and the name it leaves must have at most 18 characters, or no more than the name the edit
// began with (`began`) or had before the change (and fit the record's 32 bytes). So a name the
// pedal already holds, which an import wrote from a file's own name ("Verse Groove 96", up to
// 32 bytes), is always editable: its characters stay, a deletion is always taken, and only a
// forbidden key or a name grown past its limit is refused.
bool acceptsEdit(const QString& before, const QString& after, const QString& began = QString());

// The run a change inserted: what lies between the common start and the common end of the
// two texts, with where it starts in `after`.
struct Insertion {
    qsizetype start = 0;
    QString text;
};
Insertion insertion(const QString& before, const QString& after);
// A letter A–Z, a–z or a digit 0–9.
bool isAllowed(QChar c);

} // namespace TrackNameFilter
