// brumoctl list: the banks as the window's bank table shows them.
#include "Cli.h"
#include "device/BankScan.h"
#include "device/BankTableModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A record may hold any UTF-8, tabs and line breaks included; in the tab-separated lines they
// would split a name into fields or rows. The JSON form keeps the name exactly.
QString oneField(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}

// A bank whose interrupted write the scan could not finish is listed empty; the run fails and
// names it, so that a script does not take the list for the pedal's contents.
int unfinishedBanks(const std::vector<BrumoModel>& banks)
{
    QStringList codes;
    for (const BrumoModel& bank : banks)
        if (bank.unfinished)
            codes.append(bank.FolderMusicName);
    if (codes.isEmpty())
        return cli::Ok;
    cli::err(QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
    cli::err(QStringLiteral("%1: an earlier write could not be finished yet; it is shown empty until the pedal is "
                            "read again")
                 .arg(codes.join(QStringLiteral(", "))));
    return cli::Failed;
}

int runList(cli::Context& ctx)
{
    if (!ctx.args.isEmpty())
        return cli::usage(QStringLiteral("list takes no arguments"));
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    const auto banks = BankScan::scanVolume(*root);
    if (!banks) {
        cli::err(QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
        return cli::Failed;
    }

    if (ctx.json) {
        QJsonArray rows;
        for (size_t row = 0; row < banks->size(); ++row) {
            const BrumoModel& bank = (*banks)[row];
            QJsonObject o;
            o.insert(QStringLiteral("row"), static_cast<int>(row));
            o.insert(QStringLiteral("code"), bank.FolderMusicName);
            o.insert(QStringLiteral("name"), BankTableModel::nameText(bank));
            o.insert(QStringLiteral("duration"), BankTableModel::durationText(bank));
            o.insert(QStringLiteral("seconds"), bank.timeText().toDouble());
            o.insert(QStringLiteral("loop"), bank.musicDicInfor.has_value());
            rows.append(o);
        }
        cli::out(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)).trimmed());
        return unfinishedBanks(*banks);
    }
    for (size_t row = 0; row < banks->size(); ++row) {
        const BrumoModel& bank = (*banks)[row];
        cli::out(QStringLiteral("%1\t%2\t%3\t%4")
                     .arg(row)
                     .arg(bank.FolderMusicName, oneField(BankTableModel::nameText(bank)),
                         BankTableModel::durationText(bank)));
    }
    return unfinishedBanks(*banks);
}

const cli::Registrar reg({ QStringLiteral("list"), QStringLiteral("list"),
    QStringLiteral("the banks as the window's table shows them"), runList });

} // namespace
