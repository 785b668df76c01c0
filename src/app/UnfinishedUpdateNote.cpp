#include "UnfinishedUpdateNote.h"

#include "device/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"

namespace UnfinishedUpdateNote {

const QString kTitle = QStringLiteral("The last firmware update did not finish.");
const QString kText = QStringLiteral(
    "The pedal asks for its firmware again when it is plugged in. Plug it in and choose Upgrade with the same "
    "firmware file.");

bool showIfNeeded(QSettings& settings, Dialogs& dialogs)
{
    if (!AppSettings(settings).firmwareUpdateUnfinished())
        return false;
    qCInfo(lcUi) << "the last firmware update did not finish";
    // Cleared before it is shown: a program closed with the note open does not say it twice.
    AppSettings::storeFirmwareUpdateUnfinished(settings, false);
    Dialogs::Alert note;
    note.style = Dialogs::Style::Warning;
    note.messageText = kTitle;
    note.informativeText = kText;
    dialogs.runAlert(note);
    return true;
}

} // namespace UnfinishedUpdateNote
