/*
 * Runs bank library work for commands, with progress on the message stream and a stop on signals.
 * Both entry points resolve the volume first, then pass options whose progress callback draws the
 * percentage and also carries the stop request back to the work. The result is kept outside the
 * lambda and reported only after the status of the signal scope has been looked at.
 */
#include "CliLibrary.h"

#include "QuietLibraries.h"
#include "SignalStop.h"
#include "TestHooks.h"
#include "platform/LocalPath.h"
#include "transfer/TrackTransfer.h"

#include <QFileInfo>
#include <mutex>
#include <unistd.h>

namespace cli {

namespace {

    // Progress on stderr: redrawn in place on a terminal, one line per tenth on a pipe or file.
    class PercentLine {
    public:
        PercentLine()
            : m_tty(isatty(messageFd()) != 0)
        {
        }
        ~PercentLine()
        {
            // Ends the line redrawn with a carriage return, so the next message starts on its own
            // line; when nothing was drawn, m_last is still -1 and no blank line appears.
            if (m_tty && m_last >= 0)
                put("\n");
        }
        void show(double fraction)
        {
            const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
            // Held over the comparison, the write and the update, so calls from several threads
            // cannot draw the same step twice.
            std::lock_guard<std::mutex> guard(m_mutex);
            // On a pipe, 31 and then 37 are the same tenth, and 40 prints the next line. The
            // initial -1 also divides to 0, so nothing below 10% is printed there, while a
            // terminal draws 0% at once.
            if (m_tty ? percent == m_last : percent / 10 == m_last / 10)
                return;
            put(m_tty ? QStringLiteral("\r%1%").arg(percent, 3) : QStringLiteral("%1%\n").arg(percent));
            m_last = percent;
        }

    private:
        static void put(const QString& text)
        {
            const QByteArray bytes = text.toUtf8();
            [[maybe_unused]] const ssize_t n
                = ::write(messageFd(), bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        bool m_tty;
        int m_last = -1;
        std::mutex m_mutex;
    };

    BankLibrary::Options optionsFor(PercentLine& line, const std::function<bool()>& stopRequested)
    {
        BankLibrary::Options options;
        options.writerHook = testWriterHook();
        // The line is captured by reference and must outlive the options; returning false asks the
        // work to stop.
        options.progress = [&line, stopRequested](double f) {
            line.show(f);
            return !stopRequested();
        };
        return options;
    }

} // namespace

int runLibrary(Context& ctx, const QString& message,
    const std::function<BankLibrary::Result(const QString& volumeRoot, const BankLibrary::Options&)>& work)
{
    const std::optional<QString> root = resolveVolume(ctx);
    if (!root)
        return Failed;
    BankLibrary::Result r;
    SignalStop stopOnSignal;
    const int status = stopOnSignal.run([&](const std::function<bool()>& stopRequested) {
        PercentLine line;
        r = work(*root, optionsFor(line, stopRequested));
        return r.failure == BankLibrary::Failure::Stopped ? SignalStop::kStopped : Ok;
    });
    if (status != Ok)
        return status; // stopped by a signal; the work removed its temporaries
    if (r.ok())
        return Ok;
    // A bank the pedal does not have is a mistake of the command line, said in one line.
    if (r.failure != BankLibrary::Failure::NoSuchBank)
        err(message);
    err(r.cause);
    return Failed;
}

int runImportBatch(
    Context& ctx, const QString& firstBank, const QStringList& files, std::optional<double> normalizeLufs)
{
    const std::optional<QString> root = resolveVolume(ctx);
    if (!root)
        return Failed;
    QStringList absolute;
    for (const QString& f : files)
        absolute.append(LocalPath::absolute(f));
    BankLibrary::BatchResult batch;
    SignalStop stopOnSignal;
    const int status = stopOnSignal.run([&](const std::function<bool()>& stopRequested) {
        PercentLine line;
        BankLibrary::Options options = optionsFor(line, stopRequested);
        options.normalizeLufs = normalizeLufs;
        batch = BankLibrary::importBatch(*root, firstBank, absolute, options);
        return batch.stopped ? SignalStop::kStopped : Ok;
    });
    if (status != Ok)
        return status;
    // What each normalised loop reached, on stderr beside the failures: stdout stays empty.
    for (qsizetype i = 0; i < batch.importedNotes.size(); ++i) {
        // The three lists run in parallel: one index gives a file, the bank it went into and its
        // note.
        if (!batch.importedNotes.at(i).isEmpty())
            err(QStringLiteral("%1 into %2: %3")
                    .arg(QFileInfo(batch.imported.at(i)).fileName(), batch.importedBanks.at(i),
                        batch.importedNotes.at(i)));
    }
    bool bankNamed = false;
    for (const BankLibrary::FileFailure& f : batch.failures) {
        // A NoSuchBank failure with no bank of its own and this wording is printed once, without a
        // headline, however many files share it. The test relies on the library's text: a cause
        // worded otherwise gets the headline and is repeated for each file.
        if (f.result.failure == BankLibrary::Failure::NoSuchBank && f.bank.isEmpty()
            && f.result.cause.endsWith(QStringLiteral("is not a bank on this pedal."))) {
            if (!bankNamed)
                err(f.result.cause);
            bankNamed = true;
            continue;
        }
        err(f.result.failure == BankLibrary::Failure::TooLarge ? TrackTransfer::kTooLargeMessage
                                                               : TrackTransfer::kImportFailedMessage);
        err(f.result.cause);
    }
    return batch.ok() ? Ok : Failed;
}

} // namespace cli
