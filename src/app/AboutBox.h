#pragma once

#include <QString>

class Dialogs;
class QWidget;

// Help ▸ About: the version, the licence and the libraries Brumo runs on, with their versions.
namespace AboutBox {

// The box's text (rich text).
QString text();
// Shows it modally; events wait behind it as behind every message box.
void show(QWidget* parent, Dialogs* dialogs);

} // namespace AboutBox
