#pragma once

class QTableView;

// The bank table's columns as the window lays them out: the name takes the room left, the
// duration and the code keep 130 pixels each, titles read from the left; a click on the
// selected row's name, or F2, renames the track in place.
namespace BankTableColumns {
void apply(QTableView& table);
}
