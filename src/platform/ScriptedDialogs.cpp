/*
 * Plays the person at the dialogs: each call records its request, takes the next queued answer and
 * delivers it before returning. Alerts raise the modal gate while whileShown runs; panels do not
 * raise it. With its queues empty, an alert answers 0 and a panel is cancelled.
 */
#include "ScriptedDialogs.h"

#include <cstdio>

namespace {

void tick(const Dialogs::OpenPanel& panel, const QStringList& ticks)
{
    for (const QString& t : ticks) {
        // "Loop" asks for on and "-Loop" for off. The callback runs only where the panel's initial
        // state differs, so ticking an option that is already ticked reports nothing.
        const bool on = !t.startsWith(u'-');
        const QString label = on ? t : t.mid(1);
        for (const Dialogs::CheckOption& option : panel.options)
            if (option.label == label && option.checked != on && option.toggled)
                option.toggled(on);
    }
}

} // namespace

int ScriptedDialogs::runAlert(const Alert& alert)
{
    alerts.append(alert);
    {
        // The gate is lowered at the end of this block, before the answer is taken, so whileShown
        // may still queue one.
        const ModalGate::Raised open(modalGate());
        if (whileShown)
            whileShown(alert);
    }
    if (echoToStderr) {
        const QString text = alert.informativeText.isEmpty() ? alert.messageText : alert.informativeText;
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    if (alertAnswers.empty())
        return 0;
    const int a = alertAnswers.front();
    alertAnswers.pop_front();
    return a;
}

void ScriptedDialogs::beginOpenPanel(const OpenPanel& panel, PanelDone done)
{
    openPanels.append(panel);
    PanelAnswer a;
    if (!panelAnswers.empty()) {
        a = panelAnswers.front();
        panelAnswers.pop_front();
    }
    tick(panel, a.ticks);
    done(a.ok, a.path);
}

void ScriptedDialogs::beginOpenFilesPanel(const OpenPanel& panel, FilesDone done)
{
    openPanels.append(panel);
    ++multipleFilePanels;
    if (!filesAnswers.empty()) {
        // These answers carry no ticks, so the panel's options stay untouched on this path.
        const QStringList paths = filesAnswers.front();
        filesAnswers.pop_front();
        done(!paths.isEmpty(), paths);
        return;
    }
    PanelAnswer a;
    if (!panelAnswers.empty()) {
        a = panelAnswers.front();
        panelAnswers.pop_front();
    }
    tick(panel, a.ticks);
    // An accepted answer without a path counts as a cancel here.
    const bool ok = a.ok && !a.path.isEmpty();
    done(ok, ok ? QStringList { a.path } : QStringList());
}

void ScriptedDialogs::beginSavePanel(const SavePanel& panel, PanelDone done)
{
    savePanels.append(panel);
    PanelAnswer a;
    if (!panelAnswers.empty()) {
        a = panelAnswers.front();
        panelAnswers.pop_front();
    }
    done(a.ok, a.path);
}

QStringList ScriptedDialogs::texts() const
{
    QStringList out;
    for (const Alert& a : alerts)
        out.append(a.informativeText.isEmpty() ? a.messageText : a.informativeText);
    return out;
}
