#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

// Dialogs on Qt widgets: alerts are application-modal QMessageBoxes; open and save panels are
// QFileDialogs shown as window-modal sheets on the main window, answering through their
// completion once the user has chosen.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* window = nullptr);

    // The window that panels attach to; without one they are application-modal.
    void setWindow(QWidget* window) { m_window = window; }
    QWidget* window() const { return m_window; }

    int runAlert(const Alert& alert) override;
    void beginOpenPanel(const OpenPanel& panel, PanelDone done) override;
    void beginSavePanel(const SavePanel& panel, PanelDone done) override;
    void beginOpenFilesPanel(const OpenPanel& panel, FilesDone done) override;

    // "WAV (*.wav *.WAV)" style name filters.
    static QStringList nameFilters(const QList<FileFilter>& filters);

    // Where panels of each kind were last left, kept in the preferences across runs.
    static constexpr const char* kOpenFolderKey = "panels/lastImportFolder";
    static constexpr const char* kSaveFolderKey = "panels/lastExportFolder";
    static constexpr const char* kFirmwareFolderKey = "panels/lastFirmwareFolder";

private:
    void present(QFileDialog* dialog, PanelDone done);
    QFileDialog* openDialog(const OpenPanel& panel);
    // The folder a panel opens in: the one asked for, else the last one of its kind, else the
    // user's Music folder.
    static QString startFolder(const char* kind, const QString& asked);
    static PanelDone rememberFolder(const char* kind, PanelDone done);
    // The panel's check boxes, below its file list.
    static void addOptions(QFileDialog* dialog, const QList<CheckOption>& options);

    QPointer<QWidget> m_window;
};
