#include "QtDialogs.h"

#include "platform/Logging.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeView>
#include <cstring>
#include <memory>

namespace {
// The panel's own title, before its checked options add to theirs.
constexpr const char* kBaseTitle = "brumoPanelBaseTitle";
} // namespace

QtDialogs::QtDialogs(QWidget* window)
    : m_window(window)
{
}

int QtDialogs::runAlert(const Alert& alert)
{
    QMessageBox box(m_window);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setWindowModality(Qt::ApplicationModal);
    switch (alert.style) {
    case Style::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Style::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case Style::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // The headline is bold; most messages have none and only a body.
    box.setTextFormat(Qt::RichText);
    if (alert.messageText.isEmpty()) {
        box.setText(alert.informativeText.toHtmlEscaped());
        box.setInformativeText(alert.detailText.toHtmlEscaped());
    } else {
        box.setText(QStringLiteral("<b>%1</b>").arg(alert.messageText.toHtmlEscaped()));
        QString body = alert.informativeText.toHtmlEscaped();
        if (!alert.detailText.isEmpty())
            body += QStringLiteral("<br><br>") + alert.detailText.toHtmlEscaped();
        box.setInformativeText(body);
    }

    const QStringList titles = alert.buttons.isEmpty() ? QStringList { QStringLiteral("OK") } : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.append(box.addButton(titles.at(i), role));
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // Escape or closing the box answers like the last button ("Later", "Cancel"), or "OK",
    // unless the question names its safe answer.
    const bool named = alert.escapeButton >= 0 && alert.escapeButton < buttons.size();
    box.setEscapeButton(named ? buttons.at(alert.escapeButton) : buttons.last());
    // A cause or an address in a box is for copying too.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const ModalGate::Raised waitForTheAnswer(modalGate());
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    box.exec();
    // The keyboard goes back to where it was (the bank table), not to the next control.
    if (focusBefore && focusBefore->isVisible())
        focusBefore->setFocus(Qt::ActiveWindowFocusReason);
    const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
    return index < 0 ? static_cast<int>(buttons.size()) - 1 : index;
}

QStringList QtDialogs::nameFilters(const QList<FileFilter>& filters)
{
    QStringList out;
    for (const FileFilter& f : filters) {
        QStringList patterns;
        for (const QString& s : f.suffixes) {
            patterns.append(QStringLiteral("*.") + s.toLower());
            if (s.toLower() != s.toUpper())
                patterns.append(QStringLiteral("*.") + s.toUpper());
        }
        if (patterns.isEmpty())
            patterns.append(QStringLiteral("*"));
        out.append(QStringLiteral("%1 (%2)").arg(f.name, patterns.join(QLatin1Char(' '))));
    }
    return out;
}

void QtDialogs::present(QFileDialog* dialog, PanelDone done)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, focusBefore, done = std::move(done)](int result) {
        if (focusBefore && focusBefore->isVisible())
            focusBefore->setFocus(Qt::ActiveWindowFocusReason);
        const QStringList files = dialog->selectedFiles();
        const bool ok = result == QDialog::Accepted && !files.isEmpty();
        done(ok, ok ? files.first() : QString());
    });
    dialog->open();
}

QString QtDialogs::startFolder(const char* kind, const QString& asked)
{
    if (!asked.isEmpty())
        return asked;
    const QString last = QSettings().value(QLatin1String(kind)).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    if (std::strcmp(kind, kFirmwareFolderKey) == 0)
        return QDir::homePath();
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return QFileInfo(music).isDir() ? music : QDir::homePath();
}

QtDialogs::PanelDone QtDialogs::rememberFolder(const char* kind, PanelDone done)
{
    return [kind, done = std::move(done)](bool ok, const QString& path) {
        if (ok && !path.isEmpty()) {
            const QFileInfo chosen(path);
            QSettings().setValue(
                QLatin1String(kind), chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath());
        }
        done(ok, path);
    };
}

void QtDialogs::addOptions(QFileDialog* dialog, const QList<CheckOption>& options)
{
    if (options.isEmpty())
        return;
    // A desktop's own file chooser takes no widgets of ours: the options need Qt's.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid)
        return;
    // The title the panel was given, before any option adds to it; a count of chosen files
    // may replace it later (kBaseTitle), and the options' words still follow it.
    dialog->setProperty(kBaseTitle, dialog->windowTitle());
    auto shown = std::make_shared<QList<CheckOption>>(options);
    for (qsizetype i = 0; i < options.size(); ++i) {
        const CheckOption& option = options.at(i);
        auto* box = new QCheckBox(option.label, dialog);
        box->setObjectName(QStringLiteral("panelOption"));
        box->setChecked(option.checked);
        if (option.toggled)
            QObject::connect(box, &QCheckBox::toggled, dialog, option.toggled);
        QObject::connect(box, &QCheckBox::toggled, dialog, [dialog, shown, i](bool on) {
            (*shown)[i].checked = on;
            dialog->setWindowTitle(titleWith(dialog->property(kBaseTitle).toString(), *shown));
        });
        grid->addWidget(box, grid->rowCount(), 0, 1, -1);
    }
    dialog->setWindowTitle(titleWith(dialog->property(kBaseTitle).toString(), options));
}

QFileDialog* QtDialogs::openDialog(const OpenPanel& panel)
{
    auto* dialog = new QFileDialog(m_window);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!panel.title.isEmpty())
        dialog->setWindowTitle(panel.title);
    const char* kind = panel.firmware ? kFirmwareFolderKey : kOpenFolderKey;
    dialog->setDirectory(startFolder(kind, panel.directory));
    if (panel.canChooseDirectories && panel.filters.isEmpty())
        dialog->setFileMode(QFileDialog::Directory);
    else
        dialog->setFileMode(QFileDialog::ExistingFile);
    if (!panel.filters.isEmpty())
        dialog->setNameFilters(nameFilters(panel.filters));
    if (!panel.directory.isEmpty())
        dialog->setDirectory(panel.directory);
    addOptions(dialog, panel.options);
    // The detail view's columns as wide as what they hold: a name, a size or a date cut short
    // cannot be told from its neighbour.
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return dialog;
}

void QtDialogs::beginOpenPanel(const OpenPanel& panel, PanelDone done)
{
    QFileDialog* dialog = openDialog(panel);
    present(dialog, rememberFolder(panel.firmware ? kFirmwareFolderKey : kOpenFolderKey, std::move(done)));
}

void QtDialogs::beginOpenFilesPanel(const OpenPanel& panel, FilesDone done)
{
    QFileDialog* dialog = openDialog(panel);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Qt's own dialog (the one that takes our options) says how many files are chosen in its
    // title; a desktop's chooser keeps the title it was given.
    if (panel.titleForCount) {
        if (auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            list && list->selectionModel()) {
            QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, dialog,
                [dialog, list, title = panel.title, titleForCount = panel.titleForCount, options = panel.options] {
                    const qsizetype count = list->selectionModel()->selectedRows().size();
                    const QString base = count > 1 ? titleForCount(static_cast<int>(count)) : title;
                    dialog->setProperty(kBaseTitle, base);
                    // The options as their boxes stand now, so a checked one stays in the title.
                    QList<CheckOption> now = options;
                    const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>(QStringLiteral("panelOption"));
                    for (qsizetype i = 0; i < now.size() && i < boxes.size(); ++i)
                        now[i].checked = boxes.at(i)->isChecked();
                    dialog->setWindowTitle(titleWith(base, now));
                });
        }
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    const char* kind = panel.firmware ? kFirmwareFolderKey : kOpenFolderKey;
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    QObject::connect(
        dialog, &QFileDialog::finished, dialog, [dialog, kind, focusBefore, done = std::move(done)](int result) {
            if (focusBefore && focusBefore->isVisible())
                focusBefore->setFocus(Qt::ActiveWindowFocusReason);
            const QStringList files = dialog->selectedFiles();
            const bool ok = result == QDialog::Accepted && !files.isEmpty();
            if (ok)
                QSettings().setValue(QLatin1String(kind), QFileInfo(files.first()).absolutePath());
            done(ok, ok ? files : QStringList());
        });
    dialog->open();
}

void QtDialogs::beginSavePanel(const SavePanel& panel, PanelDone done)
{
    auto* dialog = new QFileDialog(m_window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Replacing an existing file needs the user's confirmation (the dialog's default).
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
    if (!panel.message.isEmpty())
        dialog->setWindowTitle(panel.message);
    if (!panel.filters.isEmpty()) {
        dialog->setNameFilters(nameFilters(panel.filters));
        // A name typed without an extension gets the first allowed one.
        if (!panel.filters.first().suffixes.isEmpty())
            dialog->setDefaultSuffix(panel.filters.first().suffixes.first());
    }
    dialog->setDirectory(startFolder(kSaveFolderKey, panel.directory));
    if (!panel.proposedName.isEmpty())
        dialog->selectFile(panel.proposedName);
    present(dialog, rememberFolder(kSaveFolderKey, std::move(done)));
}
