#include "TrackTransfer.h"

#include "ReplaceQuestion.h"
#include "TransferCore.h"
#include "audio/AudioConverter.h"
#include "device/ConnectionState.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/XYAlert.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <utility>

const QString TrackTransfer::kConnectMessage = QStringLiteral("Please connect your Brumo+.");
const QString TrackTransfer::kSelectMessage = QStringLiteral("Please select a folder.");
const QString TrackTransfer::kTooLargeMessage = QStringLiteral("The audio file you selected is too large.");
const QString TrackTransfer::kImportFailedMessage = QStringLiteral("Failed to Import audio file. Please try again.");
const QString TrackTransfer::kExportFailedMessage = QStringLiteral("Failed to Export audio file. Please try again.");
const QString TrackTransfer::kSavePanelMessage = QStringLiteral("Choose the path to save the document");
const QString TrackTransfer::kBusyMessage = QStringLiteral("A transfer is running.");
const QString TrackTransfer::kNothingToExportMessage = QStringLiteral("There is no loop to export.");
const QString TrackTransfer::kSelectBankFirst = QStringLiteral("Select a bank in the table first.");

QString TrackTransfer::emptyBankCause(const QString& bankCode)
{
    return QStringLiteral("%1 holds no loop yet \u2014 import one first.").arg(bankCode);
}

QString TrackTransfer::disconnectedCause(const QString& bankCode)
{
    return QStringLiteral("The pedal was disconnected. %1 was not changed; connect the pedal and try again.")
        .arg(bankCode);
}

bool TrackTransfer::bankVolumeGone(const BrumoModel& bank)
{
    // An unplugged pedal takes its mount point's content with it: the volume's root, the bank
    // folder's parent, is no longer a folder, or an empty one. (A missing bank folder alone is
    // no unplug: an import makes it.) Plain file tests, fit for any thread.
    if (bank.MusicStr.isEmpty())
        return true;
    const QDir root(QFileInfo(bank.MusicStr).absolutePath());
    if (!root.exists())
        return true;
    return !QFileInfo(bank.MusicStr).isDir() && root.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

namespace {

// The detail line under a failure message: the core's cause, put the way a person reads it.
// `subject` is the chosen file's name for an import, the target's path for an export.
QString causeForPerson(const TransferCore::Result& r, const QString& subject)
{
    using F = TransferCore::Failure;
    switch (r.failure) {
    case F::NotARegularFile:
        return QStringLiteral("“%1” is not a file.").arg(subject);
    case F::NotAudio:
        return QStringLiteral("“%1” is not an audio file in a format Brumo reads.").arg(subject);
    case F::ReadFailed:
        // The core's line names the file and the system's reason ("Permission denied").
        break;
    case F::TooLarge:
        return QStringLiteral("The limit is 21 minutes 0 seconds at the pedal's format.");
    case F::NoLoop:
        return QStringLiteral("The bank is empty: it holds no loop.");
    case F::NoSpace:
        return QStringLiteral("The pedal's volume is full: %1").arg(r.cause);
    case F::WriteFailed:
        return QStringLiteral("Writing failed (read-only or gone?): %1").arg(r.cause);
    case F::BankBusy:
    case F::Stopped:
    case F::None:
    case F::NoSuchBank: // neither an import nor an export reports these
    case F::BadArchive:
        break;
    }
    return r.cause;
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
    connect(&m_job, &BackgroundJob::progress, this, &TrackTransfer::progress);
}

TrackTransfer::~TrackTransfer()
{
    m_job.stopAndWait();
}

void TrackTransfer::showMessage(const QString& text, const QString& cause)
{
    XYAlert(m_dialogs).setNameTitle(QString(), text, cause);
}

QString TrackTransfer::busyReason(bool isImport, const QString& bankCode)
{
    return isImport ? QStringLiteral("Busy: importing into %1").arg(bankCode)
                    : QStringLiteral("Busy: exporting %1").arg(bankCode);
}

std::optional<int> TrackTransfer::connectedSelectedRow()
{
    if (!m_state.DidDconnectVolume()) {
        showMessage(kConnectMessage);
        return std::nullopt;
    }
    const std::optional<int> row = m_table.selectedRow ? m_table.selectedRow() : std::nullopt;
    if (!row)
        showMessage(kSelectMessage, kSelectBankFirst);
    return row;
}

const QString TrackTransfer::kNormalizeKey = QStringLiteral("import_normalize");
const QString TrackTransfer::kNormalizeLufsKey = QStringLiteral("import_normalize_lufs");

std::optional<double> TrackTransfer::normalizeTarget() const
{
    if (!m_settings || !m_settings->value(kNormalizeKey, false).toBool())
        return std::nullopt;
    // The store is the user's to edit: a target out of range falls back to the default.
    bool ok = false;
    const double lufs = m_settings->value(kNormalizeLufsKey, kDefaultNormalizeLufs).toDouble(&ok);
    if (!ok || !std::isfinite(lufs) || lufs < TransferCore::kMinNormalizeLufs || lufs > TransferCore::kMaxNormalizeLufs)
        return kDefaultNormalizeLufs;
    return lufs;
}

const QString TrackTransfer::kEditOptionLabel = QStringLiteral("Edit before import\u2026");
const QString TrackTransfer::kEditFirstKey = QStringLiteral("import_edit_first");

bool TrackTransfer::editFirst() const
{
    return m_editor && m_settings && m_settings->value(kEditFirstKey, false).toBool();
}

void TrackTransfer::import()
{
    openPanel(editFirst());
}

void TrackTransfer::importToEdit()
{
    openPanel(m_editor != nullptr);
}

void TrackTransfer::openPanel(bool editFirst)
{
    if (isBusy()) {
        // One transfer at a time: a second one would write into the same bank files.
        showMessage(kBusyMessage, QStringLiteral("Wait until it has finished, or cancel it, then try again."));
        return;
    }
    const std::optional<int> row = connectedSelectedRow();
    if (!row)
        return;
    if (const std::optional<BrumoModel> target = m_table.selectModel ? m_table.selectModel() : std::nullopt;
        target && bankVolumeGone(*target)) {
        showMessage(kImportFailedMessage, disconnectedCause(target->FolderMusicName));
        return;
    }
    Dialogs::OpenPanel panel;
    // Every format the converter reads is offered at first; "All files" lets a file with an
    // unusual extension be tried (the inspection tells whether it is audio).
    panel.filters = { { QStringLiteral("Audio files"), AudioConverter::readableSuffixes() },
        { QStringLiteral("WAV"), { QStringLiteral("wav") } }, { QStringLiteral("All files"), {} } };
    panel.canChooseDirectories = true;
    if (const std::optional<BrumoModel> target = m_table.selectModel ? m_table.selectModel() : std::nullopt)
        panel.title = QStringLiteral("Import into %1").arg(target->FolderMusicName);
    // Several files go into several banks: the title says how many, not one bank.
    panel.titleForCount = [](int count) { return QStringLiteral("Import %1 files").arg(count); };
    if (m_settings) {
        const double target
            = normalizeTarget().value_or(m_settings->value(kNormalizeLufsKey, kDefaultNormalizeLufs).toDouble());
        // While it is on, the panel's title says so too: the box sits below the file list,
        // where a user who did not mean to normalise may not look.
        Dialogs::CheckOption normalise { QStringLiteral("Normalise loudness to %1").arg(TransferCore::lufsText(target)),
            normalizeTarget().has_value(),
            [settings = m_settings](bool on) { settings->setValue(kNormalizeKey, on); } };
        normalise.titleWhenChecked = QStringLiteral("Normalise to %1").arg(TransferCore::lufsText(target));
        panel.options.append(normalise);
    }
    if (m_editor) {
        m_editChecked = editFirst;
        panel.options.append(Dialogs::CheckOption { kEditOptionLabel, editFirst, [this](bool on) {
                                                       m_editChecked = on;
                                                       if (m_settings)
                                                           m_settings->setValue(kEditFirstKey, on);
                                                   } });
    }
    if (!m_batch) {
        m_dialogs.beginOpenPanel(panel, [this](bool ok, const QString& path) {
            if (ok)
                importChosen(path);
        });
        return;
    }
    m_dialogs.beginOpenFilesPanel(panel, [this](bool ok, const QStringList& paths) {
        if (!ok)
            return;
        if (paths.size() == 1) {
            importChosen(paths.first());
            return;
        }
        const std::optional<int> row = m_table.selectedRow ? m_table.selectedRow() : std::nullopt;
        const std::optional<BrumoModel> model = m_table.selectModel ? m_table.selectModel() : std::nullopt;
        if (!row || !model) {
            showMessage(kSelectMessage, kSelectBankFirst);
            return;
        }
        m_batch(*row, *model, paths);
    });
}

void TrackTransfer::importChosen(const QString& path)
{
    // The bank is asked about when the editor's Import hands the loop over, not before the
    // person has even shaped it.
    if (m_editor && m_editChecked) {
        m_editor(path);
        return;
    }
    // A loop is lost by this import: asked first, in the words of every other path that
    // replaces loops. An empty bank is not asked about.
    const std::optional<BrumoModel> model = m_table.selectModel ? m_table.selectModel() : std::nullopt;
    if (model && !ReplaceQuestion::confirm(m_dialogs, { *model }, ReplaceQuestion::fileTakesItsPlace(path)))
        return;
    importPath(path);
}

void TrackTransfer::importPath(const QString& path)
{
    if (isBusy()) {
        qCDebug(lcAudio) << "import ignored: a transfer is running";
        return;
    }
    const std::optional<int> row = m_table.selectedRow ? m_table.selectedRow() : std::nullopt;
    const std::optional<BrumoModel> model = m_table.selectModel ? m_table.selectModel() : std::nullopt;
    if (!row || !model) {
        showMessage(kSelectMessage);
        return;
    }
    start(Job { true, path, *row, *model, normalizeTarget() });
}

bool TrackTransfer::importEdited(const QString& path, const AudioConverter::Shape& shape)
{
    if (isBusy()) {
        showMessage(kBusyMessage, QStringLiteral("Wait until it has finished, or cancel it, then try again."));
        return false;
    }
    const std::optional<int> row = connectedSelectedRow();
    const std::optional<BrumoModel> model = m_table.selectModel ? m_table.selectModel() : std::nullopt;
    if (!row)
        return false;
    if (!model) {
        showMessage(kSelectMessage, kSelectBankFirst);
        return false;
    }
    if (bankVolumeGone(*model)) {
        showMessage(kImportFailedMessage, disconnectedCause(model->FolderMusicName));
        return false;
    }
    if (!ReplaceQuestion::confirm(m_dialogs, { *model }, ReplaceQuestion::fileTakesItsPlace(path)))
        return false;
    Job job { true, path, *row, *model, normalizeTarget(), shape };
    start(std::move(job));
    return m_pending.has_value();
}

void TrackTransfer::exportSingle()
{
    if (isBusy()) {
        showMessage(kBusyMessage, QStringLiteral("Wait until it has finished, or cancel it, then try again."));
        return;
    }
    const std::optional<int> row = connectedSelectedRow();
    if (!row)
        return;
    const std::optional<BrumoModel> model = m_table.modelAt ? m_table.modelAt(*row) : std::nullopt;
    if (!model) {
        showMessage(kSelectMessage, kSelectBankFirst);
        return;
    }
    // Said before the save panel: choosing a file for nothing would be time lost.
    if (bankVolumeGone(*model)) {
        showMessage(kExportFailedMessage, disconnectedCause(model->FolderMusicName));
        return;
    }
    if (!model->musicDicInfor) {
        showMessage(kNothingToExportMessage, emptyBankCause(model->FolderMusicName));
        return;
    }
    Dialogs::SavePanel panel;
    // A name that is not valid UTF-8 proposes nothing rather than replacement characters.
    panel.proposedName = model->infor.name().value_or(QString());
    panel.message = kSavePanelMessage;
    // The allowed type is "WAV", and a name typed without an extension is completed with it
    // as written: "Night Loop" becomes "Night Loop.WAV".
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("WAV") } } };
    panel.allowsOtherFileTypes = true;
    panel.extensionHidden = true;
    panel.canCreateDirectories = true;
    const int chosenRow = *row;
    const BrumoModel chosen = *model;
    m_dialogs.beginSavePanel(panel, [this, chosenRow, chosen](bool ok, const QString& path) {
        if (!ok)
            return;
        start(Job { false, path, chosenRow, chosen, std::nullopt });
    });
}

void TrackTransfer::start(Job job)
{
    if (m_table.claimPedal) {
        if (const QString refused = m_table.claimPedal(busyReason(job.isImport, job.model.FolderMusicName));
            !refused.isEmpty()) {
            showMessage(refused, QStringLiteral("Wait until it has finished, then try again."));
            return;
        }
    }
    m_audioURLPath = job.path;
    m_exportOrImport = job.isImport ? 1 : 0;
    m_pending = std::move(job);
    emit presentPopover();
}

void TrackTransfer::SpinProgressIndicatorAnimationStop()
{
    if (!m_pending || m_running)
        return;
    const Job job = std::move(*m_pending);
    m_pending.reset();
    m_running = true;
    m_cause.clear();
    m_normalisedNote.clear();
    m_job.start<Outcome>(
        [this, job] { return job.isImport ? runImport(job) : runExport(job); }, [this](Outcome o) { end(o); });
}

void TrackTransfer::cancel()
{
    if (m_pending) {
        // The popover has not finished opening: drop the job before its close would start it.
        m_pending.reset();
        m_audioURLPath.reset();
        emit closePopover();
        emit cancelled();
        releasePedal();
        emit finished(false);
        return;
    }
    if (m_running)
        m_job.requestStop();
}

void TrackTransfer::end(Outcome outcome)
{
    m_running = false;
    emit closePopover();
    switch (outcome) {
    case Outcome::Imported:
        m_audioURLPath.reset();
        if (m_written) {
            const Written written = *std::exchange(m_written, std::nullopt);
            emit loopWritten(written.loopPath, written.stamp, written.peaks);
        }
        if (m_table.rescan)
            m_table.rescan();
        else if (m_center)
            emit m_center->getModleNotification();
        break;
    case Outcome::Exported:
        m_audioURLPath.reset();
        break;
    case Outcome::TooLarge:
        showMessage(kTooLargeMessage,
            QStringLiteral("A loop on the pedal lasts at most 21 minutes 0 seconds at its format "
                           "(44.1 kHz, mono, 32-bit)."));
        break;
    case Outcome::ImportFailed:
        showMessage(kImportFailedMessage, m_cause);
        break;
    case Outcome::ExportFailed:
        m_audioURLPath.reset();
        showMessage(kExportFailedMessage, m_cause);
        break;
    case Outcome::Cancelled:
        m_audioURLPath.reset();
        emit cancelled();
        break;
    }
    releasePedal();
    emit finished(outcome == Outcome::Imported || outcome == Outcome::Exported);
}

void TrackTransfer::releasePedal()
{
    if (m_table.releasePedal)
        m_table.releasePedal();
}

TrackTransfer::Outcome TrackTransfer::runImport(const Job& job)
{
    TransferCore::ImportOptions options;
    options.progress = [this](double f) { return m_job.report(f); };
    options.writerHook = m_writerHook;
    options.freeSpace = m_freeSpace;
    options.normalizeLufs = job.normalizeLufs;
    options.shape = job.shape;
    m_written.reset();
    const TransferCore::Result r = TransferCore::importFile(job.path, job.model, job.row, options);
    if (r.ok()) {
        if (r.normalised)
            m_normalisedNote = TransferCore::normalisedText(*r.normalised);
        if (r.peaks)
            m_written = Written { job.model.loopPath(), r.stamp, r.peaks };
        return Outcome::Imported;
    }
    if (r.failure == TransferCore::Failure::Stopped && m_job.stopRequested())
        return Outcome::Cancelled;
    qCWarning(lcAudio).noquote() << "import failed:" << r.cause;
    // A vanished volume shows up as a lock or a write that failed on some hidden file: the
    // person is told what happened instead.
    m_cause = bankVolumeGone(job.model) ? disconnectedCause(job.model.FolderMusicName)
                                        : causeForPerson(r, QFileInfo(job.path).fileName());
    return r.failure == TransferCore::Failure::TooLarge ? Outcome::TooLarge : Outcome::ImportFailed;
}

TrackTransfer::Outcome TrackTransfer::runExport(const Job& job)
{
    // The save panel has asked before replacing an existing file.
    const TransferCore::Result r
        = TransferCore::exportLoop(job.model, job.path, [this](double f) { return m_job.report(f); });
    if (r.ok())
        return Outcome::Exported;
    if (r.failure == TransferCore::Failure::Stopped && m_job.stopRequested())
        return Outcome::Cancelled;
    qCWarning(lcAudio).noquote() << "export failed:" << r.cause;
    m_cause = bankVolumeGone(job.model) ? disconnectedCause(job.model.FolderMusicName) : causeForPerson(r, job.path);
    return Outcome::ExportFailed;
}
