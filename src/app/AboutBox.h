#pragma once

#include <QString>
#include <QStringList>

class Dialogs;
class QWidget;

// Help ▸ About: the version, the licence and the libraries Brumo runs on, with their versions.
namespace AboutBox {

// The box's text (rich text); `backendLibraries` are the lines of the backends in use (the
// HID and sound libraries), which only the entry point knows.
QString text(const QStringList& backendLibraries);
// Shows it modally; events wait behind it as behind every message box.
void show(QWidget* parent, Dialogs* dialogs, const QStringList& backendLibraries);

} // namespace AboutBox
