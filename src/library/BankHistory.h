#pragma once

#include "BankLibrary.h"
#include "device/HistoryLog.h"
#include "device/HistoryRecorder.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <vector>

// Undo, Redo and the history of replaced banks, for the window and brumoctl alike. No dialogs,
// no widgets; every call reads and writes whole files, so the window runs them off the main
// thread (as any other library work), except the cheap questions (entries, canUndo, canRedo).
//
// The history itself is written by the doors every bank change passes (HistoryRecorder); this
// class only reads it and puts old content back. It lives on disk (HistoryLog), so a new
// BankHistory, in a new process, undoes what an earlier one did.
//
// Undo puts the newest group of changes of this pedal back, byte for byte (the loop, the record,
// the block map; or the empty bank), through the same staged, locked, recoverable write as an
// import. It is itself a change, recorded in the history as an "undo" group that Redo reverses;
// a new change after an undo forgets the redo, as an editor does. Undo and Redo refuse, with the
// cause and before anything is written, when
//  - the newest change in the history was made on another pedal (OtherPedal);
//  - a bank of the group is not as Brumo left it: its loop's size or modification time, or its
//    record, differs (ChangedOutside): putting the old loop back would lose what the pedal or
//    someone else put there since.
// A group whose change never took place (the bank still looks as it did before it: a commit
// stopped before its renames) is dropped and the one before it is undone.
class BankHistory {
public:
    // The settings' keys, and where the history lives by default:
    // <GenericDataLocation>/VARNOK/Brumo/history.
    static const QString kEnabledKey; // "history_enabled", default true
    static const QString kMaxBytesKey; // "history_max_bytes", default 2 GiB
    static QString defaultRoot();
    static bool enabled(const QSettings& settings);
    static qint64 maxBytes(const QSettings& settings);

    // The pedal's id: its serial number when known, else its volume's UUID, else (a folder given
    // by hand) the folder's absolute path.
    static QString pedalIdFor(const QString& serial, const QString& volumeUuid, const QString& volumeRoot);

    // `volumeRoot` is the connected pedal's volume, `pedalId` its id.
    BankHistory(QString root, QString pedalId, QString volumeRoot);

    // The binding the doors need for this pedal (HistoryRecorder::bind).
    HistoryRecorder::Binding binding(bool enabled, qint64 maxBytes) const;

    // This pedal's entries, newest first; `notes` gets a line for each entry skipped.
    std::vector<HistoryLog::Entry> entries(QStringList* notes = nullptr) const;

    enum class Refusal {
        None,
        NothingToUndo,
        NothingToRedo,
        OtherPedal, // the change belongs to another pedal
        ChangedOutside, // the bank is no longer as Brumo left it
        NoSuchEntry,
        NoLoop, // exportLoop() of an entry without a loop
        Failed, // the write itself failed (BankLibrary's cause says how)
    };
    struct Outcome {
        Refusal refusal = Refusal::None;
        QString cause; // one line for a person
        QStringList banks; // the banks that changed; for canUndo()/canRedo(), the banks it would change
        // For canUndo()/canRedo(): the change that would be undone or made again ("import",
        // "swap", ...), so a window can word its menu in its own way.
        QString operation;
        BankLibrary::Failure failure = BankLibrary::Failure::None; // with Refusal::Failed
        bool ok() const { return refusal == Refusal::None; }
    };

    // Whether undo()/redo() would go ahead, with the refusal if not (the bank checks included:
    // a few stat calls, no file read in whole).
    Outcome canUndo() const;
    Outcome canRedo() const;
    // What undo()/redo() would change, for the menu's text ("Undo Import into BANK3").
    QString undoText() const;
    QString redoText() const;

    Outcome undo(const BankLibrary::Options& options = {});
    Outcome redo(const BankLibrary::Options& options = {});

    // Puts the old content of entry `id` into `bank` (its own bank when empty): a change of its
    // own ("put back"), which Undo reverses. No check of the bank's current state: the user chose
    // to replace it, and what it holds now goes into the history first.
    Outcome putBack(const QString& id, const QString& bank = QString(), const BankLibrary::Options& options = {});

    // Saves the old loop of entry `id` as a WAV file at `file` (replaced only once complete).
    Outcome exportLoop(const QString& id, const QString& file) const;

    // Deletes every pedal's history under `root`: the entries, complete or partial, and the
    // pedal folders they leave empty. Only names of the history's own form are touched; a
    // foreign file stays (and keeps its folder). False, with `why`, when something of ours could
    // not be removed. Run while no bank change is being written (the doors write entries).
    static bool clearAll(const QString& root, QString* why = nullptr);

private:
    struct Plan;
    Plan plan(bool redo) const;
    Outcome apply(const Plan& plan, const BankLibrary::Options& options);

    QString m_root;
    QString m_pedal;
    QString m_volume;
};
