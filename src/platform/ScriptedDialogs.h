#pragma once

#include "Dialogs.h"
#include "UrlOpener.h"

#include <QList>
#include <QUrl>
#include <deque>
#include <functional>

// The scripted backend: answers from a queue and records every question. For tests only:
// brumoctl calls the cores below the flows and words its own messages.
class ScriptedDialogs : public Dialogs {
public:
    int runAlert(const Alert& alert) override;
    void beginOpenPanel(const OpenPanel& panel, PanelDone done) override;
    void beginSavePanel(const SavePanel& panel, PanelDone done) override;
    // Records the panel in openPanels, with multipleFilePanels counting those of several files.
    void beginOpenFilesPanel(const OpenPanel& panel, FilesDone done) override;

    struct PanelAnswer {
        bool ok = false;
        QString path;
        // Labels of the panel's check options the person ticks (or, with a leading '-', unticks)
        // before answering; each change reaches the option's `toggled`.
        QStringList ticks = {};
    };
    // Answers of panels of several files, taken before panelAnswers (whose `path` alone
    // answers such a panel when this is empty); an empty list cancels.
    std::deque<QStringList> filesAnswers;
    int multipleFilePanels = 0;

    std::deque<int> alertAnswers; // default 0
    std::deque<PanelAnswer> panelAnswers; // default cancelled
    QList<Alert> alerts; // every alert shown, in order
    QList<OpenPanel> openPanels;
    QList<SavePanel> savePanels;
    // Runs while an alert is "open" (the modal gate raised), as the events that arrive during
    // a real box would.
    std::function<void(const Alert&)> whileShown;
    // When set, each alert is also written to stderr (to watch a test run).
    bool echoToStderr = false;

    // Texts of the alerts shown, informative text (or the headline when that is empty).
    QStringList texts() const;
};

class RecordingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return browserOpens;
    }
    QList<QUrl> opened;
    bool browserOpens = true; // false: as on a desktop without a browser
};
