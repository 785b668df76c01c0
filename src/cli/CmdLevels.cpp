// brumoctl levels [BANK...]: sample peak, integrated loudness and tempo of each loop. The tempo
// is the user's where they corrected it in the window (kept in the shared levels cache).
#include "Cli.h"
#include "SignalStop.h"
#include "audio/LoopAnalysis.h"
#include "audio/LoopLevelsCache.h"
#include "device/BankScan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

// Chooses banks from a scan of the volume, measures their loops through the levels cache, and
// prints the results once the measuring is over. The three stages share the chosen bank pointers
// and the collected lines. A loop that cannot be measured makes the run fail but does not keep the
// others from being printed, whereas a stop by signal prints no rows at all. Levels that are not
// finite become null in JSON, which has no number for them.
QJsonValue jsonLevel(double db)
{
    return std::isfinite(db) ? QJsonValue(db) : QJsonValue(QJsonValue::Null);
}

// Returns Failed if a single loop could not be measured, even though the rows of the others are
// printed.
int runLevels(cli::Context& ctx)
{
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    const auto banks = BankScan::scanVolume(*root);
    if (!banks) {
        cli::err(QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
        return cli::Failed;
    }

    // The banks asked for, in the order asked; by default every bank with a loop, in table order.
    std::vector<const BrumoModel*> chosen;
    int status = cli::Ok;
    if (ctx.args.isEmpty()) {
        // By reference, because the address is kept: the pointers lead into *banks, which must
        // stay unchanged until the measuring is done.
        for (const BrumoModel& bank : *banks)
            if (bank.musicDicInfor)
                chosen.push_back(&bank);
    } else {
        // Codes must match exactly, case included. One unknown code ends the run before any loop
        // is measured, and a code given twice yields two rows.
        for (const QString& code : ctx.args) {
            const auto it = std::find_if(
                banks->begin(), banks->end(), [&code](const BrumoModel& b) { return b.FolderMusicName == code; });
            if (it == banks->end()) {
                cli::err(QStringLiteral("%1 is not a bank on this pedal.").arg(code));
                return cli::Failed;
            }
            chosen.push_back(&*it);
        }
    }

    LoopLevelsCache cache(LoopLevelsCache::defaultFilePath());
    cache.load();
    struct Line {
        QString code;
        LoopAnalysis::Result result;
    };
    std::vector<Line> lines;
    // Set once a loop had to be measured and was not answered from the cache; without that there
    // is nothing new to save.
    bool measuredAny = false;
    cli::SignalStop stopOnSignal;
    const int stopped = stopOnSignal.run([&](const std::function<bool()>& stopRequested) -> int {
        for (const BrumoModel* bank : chosen) {
            bool measured = false;
            // The callback is asked during the measuring and cancels it by returning false.
            LoopAnalysis::Result r = cache.levelsOf(
                bank->loopPath(), [&](double) { return !stopRequested(); }, &measured);
            // Only a cancel ends the loop early. Other failures are stored with their line and
            // reported later.
            if (r.failure == LoopAnalysis::Failure::Cancelled)
                return cli::SignalStop::kStopped;
            measuredAny = measuredAny || measured;
            lines.push_back(Line { bank->FolderMusicName, std::move(r) });
        }
        return cli::Ok;
    });
    // Comes before the return for a stop, so that loops measured before the signal need not be
    // measured again.
    if (measuredAny) {
        // A cache that cannot be saved costs time on the next run but leaves these results valid,
        // so the exit code stays as it is.
        if (QString why; !cache.save(&why))
            cli::err(QStringLiteral("brumoctl: the levels were not kept for next time: %1").arg(why));
    }
    if (stopped != cli::Ok)
        return stopped;

    QJsonArray rows;
    for (const Line& line : lines) {
        const LoopAnalysis::Result& r = line.result;
        if (!r.ok()) {
            // With three banks of which the second is empty, two rows are printed and the run
            // still returns Failed.
            status = cli::Failed;
            if (r.failure == LoopAnalysis::Failure::Missing)
                cli::err(QStringLiteral("%1 holds no loop.").arg(line.code));
            else
                cli::err(QStringLiteral("The loop of %1 cannot be measured.\n%2").arg(line.code, r.error));
            continue;
        }
        if (ctx.json) {
            QJsonObject o;
            o.insert(QStringLiteral("code"), line.code);
            o.insert(QStringLiteral("peak_dbfs"), jsonLevel(r.levels.peakDbfs));
            o.insert(QStringLiteral("lufs"), jsonLevel(r.levels.loudnessLufs));
            // Tempo and bars are optional; a loop without them gets null, so the keys are present
            // in each row.
            o.insert(QStringLiteral("bpm"), r.levels.bpm ? QJsonValue(*r.levels.bpm) : QJsonValue(QJsonValue::Null));
            o.insert(QStringLiteral("bars"), r.levels.bars ? QJsonValue(*r.levels.bars) : QJsonValue(QJsonValue::Null));
            o.insert(QStringLiteral("tempo_corrected"), r.levels.tempoCorrected);
            rows.append(o);
        } else {
            cli::out(QStringLiteral("%1\t%2\t%3\t%4")
                         .arg(line.code, LoopAnalysis::levelText(r.levels.peakDbfs),
                             LoopAnalysis::levelText(r.levels.loudnessLufs), LoopAnalysis::tempoLabel(r.levels)));
        }
    }
    // Printed even when no loop was measured, so a script receives an empty array and not empty
    // output.
    if (ctx.json)
        cli::out(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)).trimmed());
    return status;
}

const cli::Registrar reg({ QStringLiteral("levels"), QStringLiteral("levels [BANK...]"),
    QStringLiteral("peak, loudness and tempo (bars · BPM) of each loop"), runLevels });

} // namespace
