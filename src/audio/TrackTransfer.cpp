/*
 * Moves one loop at a time between a file on the computer and a bank on the pedal. import() and
 * exportSingle() check the connection, the selection and whether a transfer runs, ask for a path
 * and hand a Job to start(), which only parks it and asks for the popover.
 * SpinProgressIndicatorAnimationStop() then puts the parked job on the single pool thread, where
 * runImport() or runExport() does the file work. Progress and the Outcome come back as queued
 * calls, so signals, messages and the table are handled on this object's own thread, the last of
 * them in end().
 */
#include "TrackTransfer.h"

#include "AudioConverter.h"
#include "HeaderFixup.h"
#include "MusicTools.h"
#include "WaveHeader.h"
#include "device/ConnectionState.h"
#include "device/VolumeLayout.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/XYAlert.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cmath>

const QString TrackTransfer::kConnectMessage = QStringLiteral("Please connect your Brumo+.");
const QString TrackTransfer::kSelectMessage = QStringLiteral("Please select a folder.");
const QString TrackTransfer::kTooLargeMessage = QStringLiteral("The audio file you selected is too large.");
const QString TrackTransfer::kImportFailedMessage = QStringLiteral("Failed to Import audio file. Please try again.");
const QString TrackTransfer::kExportFailedMessage = QStringLiteral("Failed to Export audio file. Please try again.");
const QString TrackTransfer::kSavePanelMessage = QStringLiteral("Choose the path to save the document");

namespace {

// One block is 1 MiB. Progress is reported and a stop noticed once per block, so a larger value
// makes both coarser.
constexpr qint64 kCopyBlock = 1 << 20;
// Share of the progress bar taken by producing the audio; the rest is the bank write.
constexpr double kAudioShare = 0.95;

// Copies `from` into the already open `to` in blocks, reporting the fraction done.
bool copyInto(const QString& from, QFileDevice& to, const std::function<bool(double)>& progress, QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    // The size is taken once, before the first read: it is the base of the fraction and what the
    // copied total is checked against at the end.
    const qint64 total = in.size();
    qint64 done = 0;
    for (;;) {
        const QByteArray block = in.read(kCopyBlock);
        // An empty block means either the end of the file or a failed read; only error() tells
        // them apart.
        if (block.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                *error = in.errorString();
                return false;
            }
            break;
        }
        if (to.write(block) != block.size()) {
            *error = to.errorString();
            return false;
        }
        done += block.size();
        // The zero check covers a file that was empty when measured and has grown since. A false
        // answer from the callback ends the copy with `to` partly written, which the caller must
        // treat as a failure.
        if (!progress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0)) {
            *error = QStringLiteral("stopped");
            return false;
        }
    }
    // A source that grew or shrank during the copy is refused: 3 MiB measured but 2 MiB read would
    // otherwise pass as a complete loop.
    if (done != total) {
        *error = QStringLiteral("%1 changed size while it was copied").arg(from);
        return false;
    }
    // Buffered bytes may still fail to reach the disk here. That failure leaves *error unset,
    // which is why both callers also look at the target's errorString().
    return to.flush();
}

// The pedal's own format as the inspection of the file describes it, with a 44-byte header.
// Only integer PCM passes: a float file of the same shape would reach the pedal as noise.
bool isPedalReady(const QString& path, qint64 fileLength, quint32 dataBytes, const AudioConverter::SourceInfo& probe)
{
    // The size difference rules out files with further chunks around the audio: 1000 bytes of
    // audio in a 1044-byte file pass this test, the same audio in a 1070-byte file does not. A
    // file that fails any test is not rejected, it goes through the converter instead.
    const QMap<QString, QString> format = MusicTools::getAudioDataSamplingRate(path);
    return MusicTools::integerValue(format.value(QStringLiteral("mSampleRate"))) == 44100
        && MusicTools::integerValue(format.value(QStringLiteral("mBitsPerChannel"))) == 32
        && MusicTools::integerValue(format.value(QStringLiteral("mChannelsPerFrame"))) == 1
        && fileLength - static_cast<qint64>(dataBytes) == AudioConverter::kPedalHeaderBytes
        && probe.isIntegerPcm32Wave() && WaveHeader::isTruePedalFile(path);
}

} // namespace

TrackTransfer::TrackTransfer(
    ConnectionState& state, Dialogs& dialogs, NotificationCenter* center, Table table, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_dialogs(dialogs)
    , m_center(center)
    , m_table(std::move(table))
{
    m_pool.setMaxThreadCount(1);
}

TrackTransfer::~TrackTransfer()
{
    // The flag must be raised before the wait: the worker sees it at its next report() and gives
    // up early. The wait itself is needed because the worker's lambda uses this object.
    m_stop = true;
    m_pool.waitForDone();
}

void TrackTransfer::showMessage(const QString& text)
{
    XYAlert(m_dialogs).setNameTitle(QString(), text);
}

// The connection is checked before the selection, so without a pedal the user is asked to connect
// it first. On an empty result the message has already been requested, and callers simply return.
std::optional<int> TrackTransfer::connectedSelectedRow()
{
    if (!m_state.DidDconnectVolume()) {
        showMessage(kConnectMessage);
        return std::nullopt;
    }
    const std::optional<int> row = m_table.selectedRow ? m_table.selectedRow() : std::nullopt;
    if (!row)
        showMessage(kSelectMessage);
    return row;
}

void TrackTransfer::import()
{
    const std::optional<int> row = connectedSelectedRow();
    if (!row)
        return;
    if (isBusy()) {
        // One transfer at a time: a second one would write into the same bank files.
        qCDebug(lcAudio) << "import ignored: a transfer is running";
        return;
    }
    Dialogs::OpenPanel panel;
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("wav") } },
        { QStringLiteral("Audio files"), AudioConverter::readableSuffixes() } };
    // Folders can be picked here, but runImport() turns down whatever is not a regular file.
    panel.canChooseDirectories = true;
    m_dialogs.beginOpenPanel(panel, [this](bool ok, const QString& path) {
        if (!ok)
            return;
        // The selection is read again once the panel is answered, so the import goes to the row
        // selected then, not the one checked before the panel opened. The model is taken at the
        // same moment to match it.
        const std::optional<int> row = m_table.selectedRow ? m_table.selectedRow() : std::nullopt;
        const std::optional<BrumoModel> model = m_table.selectModel ? m_table.selectModel() : std::nullopt;
        if (!row || !model) {
            showMessage(kSelectMessage);
            return;
        }
        start(Job { true, path, *row, *model });
    });
}

void TrackTransfer::exportSingle()
{
    const std::optional<int> row = connectedSelectedRow();
    if (!row)
        return;
    const std::optional<BrumoModel> model = m_table.modelAt ? m_table.modelAt(*row) : std::nullopt;
    if (!model) {
        showMessage(kSelectMessage);
        return;
    }
    if (isBusy()) {
        qCDebug(lcAudio) << "export ignored: a transfer is running";
        return;
    }
    Dialogs::SavePanel panel;
    // A name that is not valid UTF-8 proposes nothing rather than replacement characters.
    panel.proposedName = model->infor.name().value_or(QString());
    panel.message = kSavePanelMessage;
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("wav") } } };
    panel.allowsOtherFileTypes = true;
    panel.extensionHidden = true;
    panel.canCreateDirectories = true;
    // Unlike an import, an export keeps the row and model from before the panel, the ones whose
    // name was proposed. Selecting another row meanwhile does not change what is exported.
    const int chosenRow = *row;
    const BrumoModel chosen = *model;
    m_dialogs.beginSavePanel(panel, [this, chosenRow, chosen](bool ok, const QString& path) {
        if (!ok)
            return;
        start(Job { false, path, chosenRow, chosen });
    });
}

// No work begins here. The job is stored before the signal goes out, because a directly connected
// slot may call SpinProgressIndicatorAnimationStop() at once and must find it.
void TrackTransfer::start(Job job)
{
    m_audioURLPath = job.path;
    m_exportOrImport = job.isImport ? 1 : 0;
    m_pending = std::move(job);
    emit presentPopover();
}

// Despite its name this launches the parked job. Without one, or while another runs, it does
// nothing, so repeated calls are harmless.
void TrackTransfer::SpinProgressIndicatorAnimationStop()
{
    if (!m_pending || m_running)
        return;
    const Job job = std::move(*m_pending);
    m_pending.reset();
    m_running = true;
    // -1 lies outside the 0..100 that report() produces, so the first report is always passed on,
    // even 0. This and the stop flag are reset before the worker starts, as it uses both.
    m_lastPercent = -1;
    m_stop = false;
    m_pool.start([this, job] {
        const Outcome outcome = job.isImport ? runImport(job) : runExport(job);
        // Queued, so that end() runs on this object's thread rather than the worker's.
        QMetaObject::invokeMethod(
            this, [this, outcome] { end(outcome); }, Qt::QueuedConnection);
    });
}

bool TrackTransfer::report(double fraction)
{
    const int percent = std::clamp(static_cast<int>(std::floor(fraction * 100.0)), 0, 100);
    if (m_lastPercent.exchange(percent) != percent)
        QMetaObject::invokeMethod(
            this, [this, percent] { emit progress(percent); }, Qt::QueuedConnection);
    return !m_stop;
}

void TrackTransfer::end(Outcome outcome)
{
    // Cleared before any signal is emitted, so a slot that reacts to one can already launch the
    // next job.
    m_running = false;
    emit closePopover();
    switch (outcome) {
    case Outcome::Imported:
        m_audioURLPath.reset();
        // The table's own rescan is preferred; the notification is sent only when no such callback
        // was given.
        if (m_table.rescan)
            m_table.rescan();
        else if (m_center)
            emit m_center->getModleNotification();
        break;
    case Outcome::Exported:
        m_audioURLPath.reset();
        break;
    // A failed or oversized import keeps m_audioURLPath, while success and both export results
    // clear it.
    case Outcome::TooLarge:
        showMessage(kTooLargeMessage);
        break;
    case Outcome::ImportFailed:
        showMessage(kImportFailedMessage);
        break;
    case Outcome::ExportFailed:
        m_audioURLPath.reset();
        showMessage(kExportFailedMessage);
        break;
    }
    emit finished(outcome == Outcome::Imported || outcome == Outcome::Exported);
}

// Runs on the pool thread. The audio is first written to the writer's staged path, copied as it is
// or converted, and commit() is reached only when its size is known and within the limit.
TrackTransfer::Outcome TrackTransfer::runImport(const Job& job)
{
    const QString& source = job.path;
    const QFileInfo info(source);
    QString why;
    // Everything about the chosen file is settled before the pedal is touched: a folder, a
    // text file or a damaged recording ends the import here.
    const std::optional<AudioConverter::SourceInfo> probe
        = info.isFile() ? AudioConverter::probe(source, &why) : std::nullopt;
    if (!probe) {
        qCWarning(lcAudio) << "cannot import" << source << (info.isFile() ? why : QStringLiteral("not a file"));
        return Outcome::ImportFailed;
    }
    const qint64 fileLength = info.size();
    const quint32 dataBytes = MusicTools::audioFileSize(source);
    const bool direct = isPedalReady(source, fileLength, dataBytes, *probe);

    qint64 loopFileBytes = fileLength;
    if (direct) {
        if (!fitsOnPedal(dataBytes))
            return Outcome::TooLarge;
    } else {
        // The resampler decides the exact length; the announced frame count tells in advance
        // whether the result can fit at all, without converting hours of audio to find out.
        const qint64 expected = probe->expectedDataBytes();
        // The estimate is given 64 frames of slack, since the real result may be slightly shorter.
        // A borderline file is therefore converted, and maxDataBytes and the check on the staged
        // file decide.
        if (!fitsOnPedal(expected - 64 * AudioConverter::kPedalBytesPerFrame))
            return Outcome::TooLarge;
        // The conversion is capped at kMaxAudioBytes, so no more than that plus the header is
        // asked of prepare(), even if the estimate is higher.
        loopFileBytes = std::min(expected, kMaxAudioBytes) + AudioConverter::kPedalHeaderBytes;
    }

    BankWriter writer(job.model.MusicStr, job.model.FolderMusicName);
    writer.setStepHook(m_writerHook);
    if (m_freeSpace)
        writer.setFreeSpaceQuery(m_freeSpace);
    if (!writer.prepare(loopFileBytes, &why)) {
        qCWarning(lcAudio) << "cannot import into" << job.model.MusicStr << why;
        return Outcome::ImportFailed;
    }
    const QString staged = writer.stagedLoopPath();
    // Scaled so that the bar leaves room for the bank write: half the audio shows as 47 percent,
    // all of it as 95, and 100 comes only after commit().
    auto audioProgress = [this](double f) { return report(f * kAudioShare); };

    qint64 audioBytes = dataBytes;
    if (direct) {
        QFile out(staged);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || !copyInto(source, out, audioProgress, &why)) {
            qCWarning(lcAudio) << "cannot copy" << source << "to" << staged << why << out.errorString();
            return Outcome::ImportFailed;
        }
    } else {
        AudioConverter::Options options;
        options.maxDataBytes = kMaxAudioBytes;
        options.progress = audioProgress;
        const AudioConverter::Result converted = AudioConverter::convert(source, staged, options);
        if (converted.status == AudioConverter::Status::TooLarge)
            return Outcome::TooLarge;
        if (!converted.ok()) {
            qCWarning(lcAudio) << "conversion failed:" << converted.error;
            return Outcome::ImportFailed;
        }
        // Must come before the size is read back, since it may alter the header. Only Failed ends
        // the import; its other outcomes are accepted.
        if (HeaderFixup::apply(staged, &why) == HeaderFixup::Outcome::Failed) {
            qCWarning(lcAudio) << "header fix-up failed:" << why;
            return Outcome::ImportFailed;
        }
        // Measured from the staged file itself, as this number goes into the track record. It must
        // match what the converter says it wrote, or the import fails.
        audioBytes = MusicTools::audioFileSize(staged);
        if (!fitsOnPedal(audioBytes))
            return Outcome::TooLarge;
        if (audioBytes != converted.dataBytes()) {
            qCWarning(lcAudio) << "converted file holds" << audioBytes << "bytes of audio, expected"
                               << converted.dataBytes();
            return Outcome::ImportFailed;
        }
    }
    // The last look at the stop flag before the bank is written; a stop raised later does not keep
    // this function from committing.
    if (m_stop)
        return Outcome::ImportFailed;

    // completeBaseName() drops only the last suffix, so "my.loop.wav" is recorded as "my.loop".
    const TrackRecord record
        = TrackRecord::forImport(job.row, static_cast<std::uint32_t>(audioBytes), info.completeBaseName());
    if (!writer.commit(record, &why)) {
        qCWarning(lcAudio) << "cannot write bank" << job.model.MusicStr << why;
        return Outcome::ImportFailed;
    }
    report(1.0);
    return Outcome::Imported;
}

TrackTransfer::Outcome TrackTransfer::runExport(const Job& job)
{
    const QString source = VolumeLayout::loopPath(job.model.MusicStr);
    QString why;
    bool ok = false;
    // Checked before the target is opened, so an empty bank leaves the chosen file alone.
    if (!QFileInfo(source).isFile()) {
        why = QStringLiteral("the bank holds no loop");
    } else {
        // The save panel has asked before replacing an existing file; the new content goes to a
        // temporary beside it and replaces it only once complete, so a failed copy leaves the
        // old file as it was.
        QSaveFile out(job.path);
        // Where no temporary can be created beside the target, open() then fails instead of
        // writing straight over the old file.
        out.setDirectWriteFallback(false);
        if (out.open(QIODevice::WriteOnly)
            && copyInto(
                source, out, [this](double f) { return report(f); }, &why)) {
            ok = out.commit();
            if (!ok)
                why = out.errorString();
        } else {
            // The text is still empty when open() or the final flush failed; the reason is then
            // the target's own.
            if (why.isEmpty())
                why = out.errorString();
            out.cancelWriting();
        }
    }
    if (ok) {
        qCDebug(lcAudio) << "create file sucess" << job.path;
        report(1.0);
        return Outcome::Exported;
    }
    qCDebug(lcAudio) << "create file failed" << job.path << why;
    return Outcome::ExportFailed;
}
