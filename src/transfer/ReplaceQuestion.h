#pragma once

#include "device/BrumoModel.h"
#include "platform/Dialogs.h"

#include <QList>
#include <QString>
#include <optional>

// The one question asked before anything replaces loops on the pedal: a single import (its
// button, Ctrl+I, the row menu, a file dropped on a row), a batch import, Copy to… and a
// restore. Every path asks in these words, so a person learns one question; Cancel is the
// default and the answer on Escape and on closing the box, so nothing is lost by a stray key.
// Clearing a bank (its row menu's Clear…, the Delete key) asks its own question in that manner.
namespace ReplaceQuestion {

// Whether a bank holds a loop: what the question goes by. An empty bank is never asked about.
inline bool holdsLoop(const BrumoModel& bank)
{
    return bank.musicDicInfor.has_value();
}

// "BANK3 ‘IntroPad’", or the code alone for a bank without a name.
QString describe(const BrumoModel& bank);

// The question before the loops of `banks` are replaced ("Replace the loop in BANK3
// ‘IntroPad’?"), `what` saying what takes their place; none when no bank holds a loop.
std::optional<Dialogs::Alert> question(const QList<BrumoModel>& banks, const QString& what);

// What takes the loop's place in a single import: "‘Night Loop.wav’ goes in its place."
QString fileTakesItsPlace(const QString& path);

// Asks it: true when no bank holds a loop or the person chose Replace.
bool confirm(Dialogs& dialogs, const QList<BrumoModel>& banks, const QString& what);

// Whether a bank shows anything a clear would remove: a loop, or a name left without one.
bool canClear(const BrumoModel& bank);

// The question before a bank is cleared ("Clear BANK3 ‘IntroPad’?"), in the same manner: Cancel
// first, the default and the answer on Escape and on closing the box.
Dialogs::Alert clearQuestion(const BrumoModel& bank);

// Asks it: true when the person chose Clear.
bool confirmClear(Dialogs& dialogs, const BrumoModel& bank);

} // namespace ReplaceQuestion
