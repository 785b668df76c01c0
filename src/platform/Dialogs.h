#pragma once

#include "ModalGate.h"

#include <QString>
#include <QStringList>
#include <functional>

// Message boxes and file panels. Panels are sheets in the window: they answer through a
// completion, never by blocking the caller. Message boxes are modal.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    enum class Style { Warning, Informational, Critical };

    struct Alert {
        Style style = Style::Warning;
        QString messageText; // the bold headline
        QString informativeText; // the body
        QStringList buttons; // first is the default; empty means one "OK"
        QString detailText; // the cause, where it is known, shown below the text
        // The answer that Escape and closing the box give: -1 for the last button ("Later",
        // "Cancel"). A question whose last button is the unsafe one names its safe button here.
        int escapeButton = -1;
    };

    // Shows the alert modally; returns the index of the pressed button (0 for the first).
    virtual int runAlert(const Alert& alert) = 0;

    struct FileFilter {
        QString name; // "WAV"
        QStringList suffixes; // {"wav"}; empty means any file
    };

    // A check box shown with an open panel, for an option of what the panel opens the file
    // for. `toggled` runs on each change, so the caller can remember the choice.
    struct CheckOption {
        QString label;
        bool checked = false;
        std::function<void(bool)> toggled;
        // While checked, the panel's title carries this after its own ("Import into BANK3 —
        // Normalise to −14 LUFS"), so an option that changes what is written is seen.
        QString titleWhenChecked = QString();
    };
    // The title a panel shows with its options as they stand.
    static QString titleWith(const QString& title, const QList<CheckOption>& options)
    {
        QString shown = title;
        for (const CheckOption& option : options) {
            if (option.checked && !option.titleWhenChecked.isEmpty())
                shown += (shown.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + option.titleWhenChecked;
        }
        return shown;
    }

    struct OpenPanel {
        QList<FileFilter> filters; // the first is the one shown at first
        bool canChooseDirectories = false;
        QString title; // empty: the platform's own
        QString directory; // where it opens; empty: where the last one of its kind was left
        // Firmware images live elsewhere than loops: the firmware panel keeps a folder of its
        // own, and a pick there does not move the import panel's.
        bool firmware = false;
        QList<CheckOption> options; // shown below the file list
        // In a panel where several files may be chosen: its title while `count` (2 or more) are
        // chosen; none keeps `title`.
        std::function<QString(int count)> titleForCount;
    };
    struct SavePanel {
        QString proposedName;
        QString message;
        QList<FileFilter> filters;
        bool allowsOtherFileTypes = true;
        bool extensionHidden = true;
        bool canCreateDirectories = true;
        QString directory; // where it opens; empty: where the last one of its kind was left
    };
    // ok == false when cancelled. path is absolute.
    using PanelDone = std::function<void(bool ok, const QString& path)>;
    virtual void beginOpenPanel(const OpenPanel& panel, PanelDone done) = 0;
    // An open panel in which several files may be chosen at once; `paths` in the panel's order,
    // never empty when ok. Where a backend cannot, one file is chosen through beginOpenPanel.
    using FilesDone = std::function<void(bool ok, const QStringList& paths)>;
    virtual void beginOpenFilesPanel(const OpenPanel& panel, FilesDone done)
    {
        beginOpenPanel(panel, [done = std::move(done)](bool ok, const QString& path) {
            done(ok && !path.isEmpty(), ok && !path.isEmpty() ? QStringList { path } : QStringList());
        });
    }
    // A save panel asks before replacing an existing file; ok means the user confirmed.
    virtual void beginSavePanel(const SavePanel& panel, PanelDone done) = 0;

    // Raised by the implementation while a message box is open; events wait at it.
    ModalGate& modalGate() { return m_modalGate; }

private:
    ModalGate m_modalGate;
};
