#pragma once

#include "TransferCore.h"
#include "device/BankWriter.h"
#include "device/BrumoModel.h"
#include "platform/BackgroundJob.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ConnectionState;
class Dialogs;
class NotificationCenter;
class QSettings;

// Import of an audio file into the selected bank and export of a bank's loop to a file: the
// actions of the Import and Export buttons, the panels, and the work (TransferCore) that runs
// on a background thread while the spinner popover stands beside the bank table.
//
// Flow: import() / exportSingle() check the connection and the selection and open a panel; on
// OK (for an import over a loop, once Replace is answered) the transfer emits presentPopover(). The device view shows
// the popover and, when its opening animation has finished ("SpinProgressIndicatorAnimationStop"), calls
// SpinProgressIndicatorAnimationStop(), which starts the work. progress() reports how far it
// has got; at the end closePopover() is emitted, then any message is shown, the bank table is
// rescanned after a successful import, and finished() is emitted. Every signal and every
// dialog happens on the thread that owns the object (the main thread).
//
// What the user chose (file, bank, row) is taken when the panel closes with OK, so selecting
// another row while the popover opens changes nothing about the running transfer.
class TrackTransfer : public QObject {
    Q_OBJECT
public:
    // What the transfer needs of the bank table (the device view's fields).
    struct Table {
        // tableViewCellSelectNumber: the selected row, none until a row has been selected.
        std::function<std::optional<int>()> selectedRow;
        // selectModel: the bank model of the selected row (the import's target).
        std::function<std::optional<BrumoModel>()> selectModel;
        // modelNumberArray[row]: the bank model shown at a row (the export's source).
        std::function<std::optional<BrumoModel>(int row)> modelAt;
        // getModleNotification: rescans the banks and reloads the table. When empty, the
        // notification of that name is posted on the centre instead.
        std::function<void()> rescan;
        // The window's owner of "the pedal is busy": claimPedal is asked when a transfer has been
        // chosen (before the popover), with what the window says meanwhile ("Busy: importing
        // into BANK3"), and answers why not while other work holds the pedal (empty: granted);
        // releasePedal follows the transfer's end, before finished(). Unset: always granted.
        std::function<QString(const QString& reason)> claimPedal;
        std::function<void()> releasePedal;
    };

    TrackTransfer(
        ConnectionState& state, Dialogs& dialogs, NotificationCenter* center, Table table, QObject* parent = nullptr);
    // Waits for running work (stopping a conversion early); nothing on the pedal is left
    // half-written.
    ~TrackTransfer() override;

    // The Import button (and Ctrl+I, and the row menu's import). With a batch import set, the
    // panel takes several files. A file chosen for a bank that holds a loop is imported only
    // once the person has answered Replace (ReplaceQuestion).
    void import();
    // Several files chosen in the import panel go into consecutive banks from the selected one;
    // the window's batch flow takes them. Unset, the panel takes one file.
    using BatchImport = std::function<void(int row, const BrumoModel& bank, const QStringList& paths)>;
    void setBatchImport(BatchImport batch) { m_batch = std::move(batch); }
    // Imports `path` into the selected bank as if the import panel had chosen it (a file dropped
    // on the selected row), without a question: the caller has asked before a loop is replaced
    // (ReplaceQuestion). Nothing while a transfer runs or no row is selected.
    void importPath(const QString& path);
    // Imports `path` shaped as `shape` says (the loop editor's Import) into the selected bank,
    // once the person has answered Replace when the bank holds a loop. False when it did not
    // start (the question was answered Cancel, no row is selected, the pedal is busy); the
    // person has been told why.
    bool importEdited(const QString& path, const AudioConverter::Shape& shape);

    // The loop editor: with one, the import panel offers "Edit before import…", and a single file
    // chosen with it ticked goes to the editor instead of straight into the bank.
    using Editor = std::function<void(const QString& path)>;
    void setEditor(Editor editor) { m_editor = std::move(editor); }
    // The import panel for a file to edit (the row menu's "Edit before import…"): the same checks
    // and panel as import(), the option ticked.
    void importToEdit();
    static const QString kEditOptionLabel; // "Edit before import…"
    static const QString kEditFirstKey; // "import_edit_first": the option, remembered

    // The Export button.
    void exportSingle();
    // The popover has finished opening: starts the work that import() or exportSingle() set
    // up. Does nothing when no transfer is waiting for it.
    void SpinProgressIndicatorAnimationStop();
    // The popover's Cancel (or Escape): a transfer not started yet never starts; running work
    // stops at its next step, leaving the bank (or an existing export target) as it was. The
    // end comes as usual, through closePopover(), cancelled() and finished(false).
    void cancel();

    // The chosen file (import) or target (export); none when idle.
    const std::optional<QString>& audioURLPath() const { return m_audioURLPath; }
    // 1 for an import, 0 for an export.
    std::uint8_t exportOrImport() const { return m_exportOrImport; }
    // What the last import's normalising reached, in words ("Normalised to −14.0 LUFS.");
    // empty when it did not normalise. Read when finished(true) arrives.
    const QString& normalisedNote() const { return m_normalisedNote; }
    // From the panel's OK to the end of the work. The window asks its pedal gate instead; this
    // is the transfer's own guard against a second job.
    bool isBusy() const { return m_pending.has_value() || m_running; }

    // The pedal plays loops of at most 1,260 seconds: 222,264,000 bytes of audio data.
    static constexpr qint64 kMaxAudioBytes = TransferCore::kMaxAudioBytes;
    static bool fitsOnPedal(qint64 audioBytes) { return TransferCore::fitsOnPedal(audioBytes); }

    static const QString kConnectMessage; // "Please connect your Brumo+."
    static const QString kSelectMessage; // "Please select a folder."
    static const QString kTooLargeMessage; // "The audio file you selected is too large."
    static const QString kImportFailedMessage;
    static const QString kExportFailedMessage;
    static const QString kSavePanelMessage; // "Choose the path to save the document"
    static const QString kBusyMessage; // a second transfer asked for while one runs
    static const QString kNothingToExportMessage;
    // The detail under "Please select a folder." and under a refused Play without a selection.
    static const QString kSelectBankFirst;
    // The detail for a bank without a loop: "BANK5 holds no loop yet — import one first."
    static QString emptyBankCause(const QString& bankCode);
    // What the window says while a transfer runs: "Busy: importing into BANK3", "Busy:
    // exporting BANK3".
    static QString busyReason(bool isImport, const QString& bankCode);
    // The detail when the pedal's volume has gone from under a transfer or a Play.
    static QString disconnectedCause(const QString& bankCode);
    // The volume holding the bank is no longer there (or is an empty mount point): the pedal
    // was unplugged.
    static bool bankVolumeGone(const BrumoModel& bank);

    // Where the import panel's "normalise" check box is remembered (the per-user store);
    // without one the panel offers no such option and imports keep their level.
    void setSettings(QSettings* settings) { m_settings = settings; }
    static const QString kNormalizeKey; // "import_normalize": the check box
    static const QString kNormalizeLufsKey; // "import_normalize_lufs": its target, -14 by default
    static constexpr double kDefaultNormalizeLufs = -14.0;
    // The target of the next import; none when the check box is off.
    std::optional<double> normalizeTarget() const;

    // Seams for tests: observe or disturb the bank write, and answer the free-space question.
    void setBankWriterHook(BankWriter::StepHook hook) { m_writerHook = std::move(hook); }
    void setFreeSpaceQuery(BankWriter::FreeSpaceQuery query) { m_freeSpace = std::move(query); }

signals:
    void presentPopover();
    void progress(int percent);
    void closePopover();
    // The user cancelled the transfer; finished(false) follows.
    void cancelled();
    void finished(bool succeeded);
    // A converted import wrote `loopPath` (the bank's LOOPER.WAV) and summarised it for the
    // overview as it went: emitted before the rescan that shows the new loop, so the overview
    // finds it in its cache (WaveformPeakCache::seed) instead of reading the file again.
    void loopWritten(
        const QString& loopPath, const WaveformFileStamp& stamp, std::shared_ptr<const WaveformSummary> peaks);

private:
    enum class Outcome { Imported, TooLarge, ImportFailed, Exported, ExportFailed, Cancelled };
    struct Job {
        bool isImport = true;
        QString path; // the chosen file, or the export target
        int row = 0;
        BrumoModel model;
        std::optional<double> normalizeLufs;
        std::optional<AudioConverter::Shape> shape = std::nullopt;
    };

    void showMessage(const QString& text, const QString& cause = QString());
    // A file chosen in the import panel: asks before the selected bank's loop is replaced,
    // then importPath().
    void importChosen(const QString& path);
    void openPanel(bool editFirst);
    bool editFirst() const;
    // The selected row, once the pedal is connected and a row is selected; otherwise the
    // user is told what is missing and there is none.
    std::optional<int> connectedSelectedRow();
    void start(Job job);
    void end(Outcome outcome);
    void releasePedal();
    Outcome runImport(const Job& job);
    Outcome runExport(const Job& job);

    ConnectionState& m_state;
    Dialogs& m_dialogs;
    NotificationCenter* m_center;
    Table m_table;

    std::optional<QString> m_audioURLPath;
    // Why the work failed, in words for the user; written by the work before it hands its end
    // to the main thread, read there.
    QString m_cause;
    QString m_normalisedNote;
    // The new loop's overview, handed over the same way.
    struct Written {
        QString loopPath;
        WaveformFileStamp stamp;
        std::shared_ptr<const WaveformSummary> peaks;
    };
    std::optional<Written> m_written;
    std::uint8_t m_exportOrImport = 0;
    std::optional<Job> m_pending; // chosen, waiting for the popover
    bool m_running = false;

    BatchImport m_batch;
    Editor m_editor;
    // The open panel's "Edit before import…" as it stands: ticked at first as the store remembers
    // it (the row menu's entry ticks it for that panel alone).
    bool m_editChecked = false;
    QSettings* m_settings = nullptr;
    BankWriter::StepHook m_writerHook;
    BankWriter::FreeSpaceQuery m_freeSpace;

    // Last: stopped and waited for first, while everything the work reads is still there.
    BackgroundJob m_job { 100 };
};
