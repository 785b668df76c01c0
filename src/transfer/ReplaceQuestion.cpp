#include "ReplaceQuestion.h"

#include <QFileInfo>
#include <QStringList>

namespace ReplaceQuestion {

QString describe(const BrumoModel& bank)
{
    const QString name = bank.infor.name().value_or(QString());
    return name.isEmpty() ? bank.FolderMusicName : QStringLiteral("%1 ‘%2’").arg(bank.FolderMusicName, name);
}

QString fileTakesItsPlace(const QString& path)
{
    return QStringLiteral("‘%1’ goes in its place.").arg(QFileInfo(path).fileName());
}

std::optional<Dialogs::Alert> question(const QList<BrumoModel>& banks, const QString& what)
{
    QStringList withLoops;
    for (const BrumoModel& bank : banks)
        if (holdsLoop(bank))
            withLoops.append(describe(bank));
    if (withLoops.isEmpty())
        return std::nullopt;
    Dialogs::Alert ask;
    ask.style = Dialogs::Style::Warning;
    ask.messageText = withLoops.size() == 1
        ? QStringLiteral("Replace the loop in %1?").arg(withLoops.first())
        : QStringLiteral("Replace the loops in %1?").arg(withLoops.join(QStringLiteral(", ")));
    ask.informativeText = what + QStringLiteral(" A loop that is replaced is gone from the pedal.");
    // Cancel first, so a stray Return keeps the loops; and the answer of Escape and of the
    // close button, which would otherwise be the last button, Replace.
    ask.buttons = { QStringLiteral("Cancel"), QStringLiteral("Replace") };
    ask.escapeButton = 0;
    return ask;
}

bool confirm(Dialogs& dialogs, const QList<BrumoModel>& banks, const QString& what)
{
    const std::optional<Dialogs::Alert> ask = question(banks, what);
    return !ask || dialogs.runAlert(*ask) == 1;
}

bool canClear(const BrumoModel& bank)
{
    return holdsLoop(bank) || !bank.infor.name().value_or(QString()).isEmpty();
}

Dialogs::Alert clearQuestion(const BrumoModel& bank)
{
    Dialogs::Alert ask;
    ask.style = Dialogs::Style::Warning;
    ask.messageText = QStringLiteral("Clear %1?").arg(describe(bank));
    ask.informativeText = QStringLiteral(
        "The bank is left empty, without its loop and its name. A loop that is cleared is gone from the pedal.");
    // As the replace question: a stray Return, Escape or the close button keep the loop.
    ask.buttons = { QStringLiteral("Cancel"), QStringLiteral("Clear") };
    ask.escapeButton = 0;
    return ask;
}

bool confirmClear(Dialogs& dialogs, const BrumoModel& bank)
{
    return dialogs.runAlert(clearQuestion(bank)) == 1;
}

} // namespace ReplaceQuestion
