// brumoctl firmware update FILE: checks the image and writes its payload to the pedal.
#include "CliHid.h"
#include "QuietLibraries.h"
#include "SignalStop.h"
#include "TestHooks.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareUpdater.h"
#include "platform/Logging.h"

#include <QEventLoop>
#include <unistd.h>

namespace {

// A bar redrawn in place on a terminal; on a pipe or file, one line per tenth. It goes where
// brumoctl's messages go, which stays the real stderr while the libraries' own output is muted.
class ProgressBar {
public:
    ProgressBar()
        : m_tty(isatty(cli::messageFd()) != 0)
    {
    }
    // Ends the line that show() kept redrawing, so that the next message starts on a line of its
    // own. Nothing is written if no bar was drawn.
    ~ProgressBar()
    {
        if (m_tty && m_drawn)
            put("\n");
    }
    void show(int done, int total)
    {
        // Without a known total there is no percentage, and zero would be a division by zero.
        if (total <= 0)
            return;
        // 100LL makes the product 64 bits wide before the division. The result is cut, not
        // rounded: 999 of 1000 gives 99, so 100 shows only when done reaches total.
        const int percent = static_cast<int>(100LL * done / total);
        if (m_tty) {
            if (percent == m_last)
                return;
            constexpr int kWidth = 40;
            // Integer division again: 37% fills 37 * 40 / 100 = 14 of the 40 cells.
            const int filled = percent * kWidth / 100;
            put(QStringLiteral("\r[%1%2] %3% %4/%5")
                    .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char(' ')))
                    .arg(percent, 3)
                    .arg(done)
                    .arg(total));
            m_drawn = true;
        } else {
            // One line for each new tenth: after 9%, 10% prints (1 against 0), while 11% to 19%
            // stay quiet.
            if (percent / 10 == m_last / 10)
                return;
            put(QStringLiteral("%1% %2/%3\n").arg(percent).arg(done).arg(total));
        }
        m_last = percent;
    }

private:
    static void put(const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        // The result is dropped on purpose: a failed or short write costs a piece of the bar and
        // must not disturb the update.
        [[maybe_unused]] const ssize_t n
            = ::write(cli::messageFd(), bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    bool m_tty;
    bool m_drawn = false;
    // Must lie below -9: -100 / 10 is -10, which differs from the tenth of 0%. A start of -1 would
    // divide to 0 and swallow the first line on a pipe.
    int m_last = -100;
};

// Judges the image before connecting to the pedal, then runs the updater in a local event loop
// until it finishes or a signal stops it. The exit code comes from the updater's outcome.
int runFirmwareUpdate(cli::Context& ctx)
{
    if (ctx.args.size() != 1)
        return cli::usage(QStringLiteral("firmware update takes one FILE"));
    const FirmwareImage::Result image = FirmwareImage::load(ctx.args.first());
    if (image.verdict != FirmwareImage::Verdict::Compatible) {
        // The same cause as `firmware check` and the window: what the file is, then the numbers.
        cli::err(image.headline);
        cli::err(image.detail + QLatin1Char(' ') + FirmwareImage::kPedalNotTouched);
        return cli::Failed;
    }

    auto hid = cli::connectPedalHid(ctx, FirmwareImage::kPedalNotTouched);
    if (!hid)
        return cli::Failed;

    cli::testFirmwareHook(*hid->exchange);
    cli::SignalStop stopOnSignal;
    FirmwareUpdater updater(*hid->exchange);
    // Held in an optional so that the bar can be ended before the outcome is printed, not at the
    // end of the function.
    std::optional<ProgressBar> bar;
    bar.emplace();
    QEventLoop loop;
    QObject::connect(
        &updater, &FirmwareUpdater::progress, &loop, [&bar](int done, int total) { bar->show(done, total); });
    // Queued, so the quit is handled by the running loop. A finish that happens inside start() is
    // caught by the isFinished() test below instead; without that test exec() could wait for a
    // signal already sent.
    QObject::connect(&updater, &FirmwareUpdater::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(&stopOnSignal, &cli::SignalStop::signalled, &updater, &FirmwareUpdater::stop);
    updater.start(image.payload);
    if (!updater.isFinished())
        loop.exec();
    bar.reset();

    const QString message = FirmwareUpdater::messageFor(updater.outcome());
    switch (updater.outcome()) {
    case FirmwareUpdater::Outcome::Succeeded:
        break;
    case FirmwareUpdater::Outcome::Stopped:
        cli::err(message);
        cli::err(QStringLiteral("The update was stopped by signal %1 before the pedal's verdict; "
                                "run it again to give the pedal the whole firmware.")
                     .arg(stopOnSignal.caught()));
        // The shell convention for a run ended by a signal: signal 2 gives 130.
        return 128 + stopOnSignal.caught();
    case FirmwareUpdater::Outcome::Busy:
        cli::err(message);
        cli::err(updater.detail() + QLatin1Char(' ') + FirmwareImage::kPedalNotTouched);
        return cli::Failed;
    default:
        cli::err(message);
        return cli::Failed;
    }
    cli::out(message);
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("firmware update"), QStringLiteral("firmware update FILE"),
    QStringLiteral("writes a firmware image to the pedal"), runFirmwareUpdate });

} // namespace
