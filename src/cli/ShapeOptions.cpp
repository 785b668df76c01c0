/*
 * Turns import's shaping options into a shape for the converter in two stages. takeShapeOptions
 * works on text alone: it moves the options from the argument list into a ShapeRequest and checks
 * each value's form and which options go together. settleShape then opens the file and applies the
 * request to one LoopShape::Selection, where limits that depend on the file come to light. Its
 * steps run in a fixed order, because fitting to bars and stretching both need the tempo settled
 * before them.
 */
#include "ShapeOptions.h"

#include "Cli.h"
#include "audio/LoopShape.h"
#include "transfer/TrackTransfer.h"

#include <cmath>
#include <functional>

namespace cli {

namespace {

    std::optional<double> parseTempo(const QString& text)
    {
        bool ok = false;
        const double bpm = text.toDouble(&ok);
        if (!ok || !LoopShape::isTempo(bpm))
            return std::nullopt;
        return bpm;
    }

    // Text that is not a whole number fails in toInt, so "2.5" is refused just as 0 and -1 are.
    std::optional<int> parseCount(const QString& text)
    {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok || n < 1)
            return std::nullopt;
        return n;
    }

    std::optional<double> parseFade(const QString& text)
    {
        bool ok = false;
        const double ms = text.toDouble(&ok);
        if (!ok || !std::isfinite(ms) || ms < 0.0 || ms > LoopShape::kMaxFadeSeconds * 1000.0)
            return std::nullopt;
        return ms;
    }

    // An option that takes a value: its name, what it takes (for the usage message) and where
    // the value goes; false when the text is no such value.
    struct Valued {
        QString name;
        QString takes;
        // Called with the raw text after the option's argument was removed from the list; a false
        // result ends the parsing with a usage message.
        std::function<bool(const QString&)> store;
    };

    // Gives frames as seconds with three decimals for messages: 66150 frames at 44100 Hz become
    // "1.500s".
    QString frameTime(qint64 frames, int rate)
    {
        return QString::number(static_cast<double>(frames) / rate, 'f', 3) + QLatin1Char('s');
    }

} // namespace

bool ShapeRequest::any() const
{
    // The optionals count by presence, not by value, so --start 0 or --fade 0 makes this true.
    // Snapping is on by default, so only turning it off counts as a request.
    return startSeconds || endSeconds || bars || beatsPerBar || tempo || stretchTo || fadeMs || !snap || engine;
}

QString shapeOptionsHelp()
{
    return QStringLiteral("Shaping an import (one FILE; times as seconds or mm:ss.fff):\n"
                          "  --start S, --end E       take only the file from S to E\n"
                          "  --bars N                 end N bars after the start (--beats-per-bar B, default 4)\n"
                          "  --tempo BPM              the file's tempo; detected when --bars or --stretch-to need it\n"
                          "  --stretch-to BPM         stretch the loop to this tempo, keeping its pitch\n"
                          "  --engine finer|faster    the stretch's engine (Rubber Band R3, or R2); default finer\n"
                          "  --snap, --no-snap        move the ends to the nearest rising zero crossing within 10 ms\n"
                          "                           (default on)\n"
                          "  --fade MS                fade in and out over MS milliseconds (0 to 50; default none)\n");
}

bool takeShapeOptions(QStringList& args, ShapeRequest& request)
{
    // Each assignment yields the optional itself, and bool() asks whether it holds a value: a
    // parsed 0 is accepted, a failed parse is not. The lambdas write into request by reference, so
    // an option given twice keeps its last value.
    const QList<Valued> valued {
        { QStringLiteral("--start"), QStringLiteral("a time as seconds or mm:ss.fff"),
            [&](const QString& v) { return bool(request.startSeconds = LoopShape::parseTime(v)); } },
        { QStringLiteral("--end"), QStringLiteral("a time as seconds or mm:ss.fff"),
            [&](const QString& v) { return bool(request.endSeconds = LoopShape::parseTime(v)); } },
        { QStringLiteral("--bars"), QStringLiteral("a whole number of bars from 1"),
            [&](const QString& v) { return bool(request.bars = parseCount(v)); } },
        { QStringLiteral("--beats-per-bar"), QStringLiteral("a whole number of beats from 1"),
            [&](const QString& v) { return bool(request.beatsPerBar = parseCount(v)); } },
        { QStringLiteral("--tempo"), QStringLiteral("a tempo in BPM above 0"),
            [&](const QString& v) { return bool(request.tempo = parseTempo(v)); } },
        { QStringLiteral("--stretch-to"), QStringLiteral("a tempo in BPM above 0"),
            [&](const QString& v) { return bool(request.stretchTo = parseTempo(v)); } },
        { QStringLiteral("--fade"), QStringLiteral("0 to 50 milliseconds"),
            [&](const QString& v) { return bool(request.fadeMs = parseFade(v)); } },
        { QStringLiteral("--engine"), QStringLiteral("finer or faster"),
            [&](const QString& v) {
                if (v == QLatin1String("finer"))
                    request.engine = TimeStretch::Engine::Finer;
                else if (v == QLatin1String("faster"))
                    request.engine = TimeStretch::Engine::Faster;
                return v == QLatin1String("finer") || v == QLatin1String("faster");
            } },
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (arg == QLatin1String("--snap") || arg == QLatin1String("--no-snap")) {
            request.snap = arg == QLatin1String("--snap");
            // Removes this argument and steps back in one go, so that the loop's ++i lands on the
            // argument that moved into its place.
            args.remove(i--);
            continue;
        }
        for (const Valued& option : valued) {
            QString value;
            if (arg == option.name) {
                if (i + 1 >= args.size()) {
                    usage(QStringLiteral("%1 needs %2").arg(option.name, option.takes));
                    return false;
                }
                // The next argument is taken as the value whatever it looks like: in "--bars
                // --snap" the text "--snap" goes to parseCount, which refuses it.
                value = args.at(i + 1);
                args.remove(i, 2);
            } else if (arg.startsWith(option.name + QLatin1Char('='))) {
                value = arg.mid(option.name.size() + 1);
                args.remove(i);
            } else {
                continue;
            }
            if (!option.store(value)) {
                usage(QStringLiteral("%1 takes %2, not %3").arg(option.name, option.takes, value));
                return false;
            }
            --i;
            break;
        }
    }
    // Combinations are checked after the whole list is read, so the order in which the options
    // were typed does not matter.
    if (request.bars && request.endSeconds) {
        usage(QStringLiteral("--bars and --end exclude each other"));
        return false;
    }
    if (request.beatsPerBar && !request.bars) {
        usage(QStringLiteral("--beats-per-bar goes with --bars"));
        return false;
    }
    return true;
}

// Failures fall into two kinds: a file that cannot be opened gives Failed, and each later refusal
// goes through refuse, which prints the text and gives Usage. On success exitCode is left as the
// caller set it.
std::optional<AudioConverter::Shape> settleShape(const ShapeRequest& request, const QString& file, int& exitCode)
{
    LoopShape::Error why;
    std::optional<LoopShape::Selection> selection = LoopShape::Selection::open(file, &why);
    if (!selection) {
        err(TrackTransfer::kImportFailedMessage);
        err(why.text);
        exitCode = Failed;
        return std::nullopt;
    }
    auto refuse = [&](const QString& text) -> std::optional<AudioConverter::Shape> {
        usage(text);
        exitCode = Usage;
        return std::nullopt;
    };
    const int rate = selection->sampleRate();
    auto frameOf = [&](double seconds) -> std::optional<qint64> {
        const double frames = seconds * rate;
        // Half a frame of tolerance lets a time that rounds to the file's end pass. With 441000
        // frames at 44100 Hz, 10.00001 s is frame 441000.441 and becomes 441000, while 10.00002 s
        // is 441000.882 and is refused.
        if (frames > static_cast<double>(selection->sourceFrames()) + 0.5)
            return std::nullopt;
        return std::llround(frames);
    };
    const QString fileLength = frameTime(selection->sourceFrames(), rate);

    // Set before the ends are placed, so that both moves below run under the requested setting.
    selection->setSnap(request.snap);
    if (request.startSeconds) {
        const std::optional<qint64> at = frameOf(*request.startSeconds);
        if (!at)
            return refuse(QStringLiteral("--start lies beyond the end of the file (%1)").arg(fileLength));
        if (!selection->moveStart(*at, &why))
            return refuse(QStringLiteral("--start: %1").arg(why.text));
    }
    if (request.endSeconds) {
        const std::optional<qint64> at = frameOf(*request.endSeconds);
        if (!at)
            return refuse(QStringLiteral("--end lies beyond the end of the file (%1)").arg(fileLength));
        if (!selection->moveEnd(*at, &why))
            return refuse(QStringLiteral("--end: %1").arg(why.text));
    }

    std::optional<double> tempo = request.tempo;
    // Detection runs only when a step below needs a tempo and none was given. The result is
    // printed, since the user did not choose it and may want to override it with --tempo.
    if (!tempo && (request.bars || request.stretchTo)) {
        tempo = selection->detectTempo(&why);
        if (!tempo)
            return refuse(QStringLiteral("%1; give it with --tempo").arg(why.text));
        err(QStringLiteral("tempo of %1: %2 BPM").arg(file, QString::number(*tempo, 'f', 1)));
    }
    // tempo holds a value here, because the block above either filled it or returned. At 120 BPM,
    // 4 bars of 4 beats are 16 beats of 0.5 s, so the loop ends 8 s after its start.
    if (request.bars
        && !selection->fitToBars(
            *tempo, request.beatsPerBar.value_or(LoopShape::kDefaultBeatsPerBar), *request.bars, &why))
        return refuse(QStringLiteral("--bars: %1").arg(why.text));
    if (request.stretchTo) {
        // The ratio is how much longer the loop gets: from 120 to 90 BPM it is 1.333, a third
        // longer, and from 90 to 120 BPM it is 0.75. The limit therefore has to be tested as
        // itself and as its reciprocal.
        const double ratio = *tempo / *request.stretchTo;
        if (ratio > LoopShape::kMaxStretch || ratio < 1.0 / LoopShape::kMaxStretch)
            return refuse(QStringLiteral("a stretch from %1 to %2 BPM is more than %3 times either way")
                              .arg(*tempo)
                              .arg(*request.stretchTo)
                              .arg(LoopShape::kMaxStretch));
        if (!selection->setStretch(*tempo, *request.stretchTo, &why))
            return refuse(why.text);
    }
    // The request holds milliseconds and the selection takes seconds, so 50 becomes 0.05.
    if (request.fadeMs && !selection->setFadeSeconds(*request.fadeMs / 1000.0, &why))
        return refuse(QStringLiteral("--fade: %1").arg(why.text));
    selection->setEngine(request.engine.value_or(TimeStretch::Engine::Finer));
    // The finished selection can still be refused as a whole, which counts as a usage error like
    // the single values above.
    std::optional<AudioConverter::Shape> shape = selection->shape(&why);
    if (!shape)
        return refuse(why.text);
    return shape;
}

} // namespace cli
