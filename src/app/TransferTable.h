#pragma once

#include "transfer/TrackTransfer.h"

class BankTableModel;
class Dialogs;
class PedalWork;

// The bank table and the pedal gate as an import or export sees them (TrackTransfer::Table):
// the selected row and its bank, a bank by row, a rescan that waits while a message box is
// open, and the pedal held through `work` from the chosen transfer to its end. The hold lives
// in the table it makes, so it goes with the transfer at the latest.
namespace TransferTable {

TrackTransfer::Table make(BankTableModel& banks, Dialogs& dialogs, PedalWork& work);

} // namespace TransferTable
