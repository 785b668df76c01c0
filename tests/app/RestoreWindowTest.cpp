// The restore as the window offers it: the choice lists the backup's banks with what each
// replaces, the panel opens where the backups are, and a pedal without bank folders (freshly
// formatted) gets the backup's banks back byte for byte.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/TransferNotes.h"
#include "platform/ScriptedDialogs.h"
#include "transfer/TrackTransfer.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

struct RestoreWindow : DemoWindow {
    LibraryFlows* flows() const { return view()->companions()->library(); }
    bool idle() const { return !flows()->isBusy() && !view()->transfer()->isBusy(); }
    QString root() const { return watcher.volume().root(); }
    // Every bank folder and file of the pedal, one line each with a hash of its bytes.
    std::string bankFiles() const { return testsupport::bankFiles(root()); }
    // Backs the pedal up through the Pedal menu's flow.
    bool backUp(const QString& archive)
    {
        dialogs.panelAnswers.push_back({ true, archive });
        flows()->backupAction()->trigger();
        return waitUntil([&] { return idle() && QFileInfo::exists(archive); }, 30000) && dialogs.alerts.isEmpty();
    }
    QString note() const
    {
        const QLabel* label = view()->companions()->notes()->note();
        return label ? label->text() : QString();
    }
};

// Demo pedal: loops in banks 0 ("Demo Beat"), 1 ("Bass Line"), 2 ("Pad Chords"), 4 and 7.

TEST(RestoreWindow, APedalWithoutBankFoldersGetsTheBackupsBanks)
{
    RestoreWindow app;
    ASSERT_TRUE(app.connected());
    QDir(app.dir.path()).mkpath(QStringLiteral("backups"));
    const QString archive = app.dir.filePath(QStringLiteral("backups/pedal.tar"));
    ASSERT_TRUE(app.backUp(archive)) << app.dialogs.texts().join(u'|').toStdString();
    const std::string before = app.bankFiles();

    // The pedal, formatted: not one bank folder.
    for (const QString& code : QDir(app.root()).entryList({ QStringLiteral("BANK*") }, QDir::Dirs))
        ASSERT_TRUE(QDir(app.root() + QLatin1Char('/') + code).removeRecursively());
    emit app.center.getModleNotification();
    ASSERT_TRUE(waitUntil([&] { return app.rows() == 0; }));

    QList<BankChoiceDialog::Bank> offered;
    app.flows()->setBankChooser([&](const QList<BankChoiceDialog::Bank>& banks) -> std::optional<QStringList> {
        offered = banks;
        QStringList all;
        for (const BankChoiceDialog::Bank& b : banks)
            all.append(b.code);
        return all;
    });
    app.dialogs.panelAnswers.push_back({ true, archive });
    app.flows()->restoreAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return app.idle() && app.rows() == 11; }, 30000))
        << app.dialogs.texts().join(u'|').toStdString();

    EXPECT_EQ(app.bankFiles(), before) << "every bank back, byte for byte";
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "nothing on the pedal to lose, nothing asked";
    ASSERT_EQ(offered.size(), 11) << "the backup's banks, not the pedal's (it has none)";
    EXPECT_TRUE(offered.at(0).label.startsWith(QStringLiteral("BANK0: Demo Beat (0:")))
        << offered.at(0).label.toStdString();
    EXPECT_TRUE(offered.at(0).label.endsWith(QStringLiteral(") ← BANK0 is empty now")));
    EXPECT_EQ(offered.at(3).label, QStringLiteral("BANK3: empty in the backup ← BANK3 is empty now"));
    EXPECT_EQ(app.note(), QStringLiteral("Restored 11 banks from ‘pedal.tar’"));
    ASSERT_FALSE(app.dialogs.openPanels.isEmpty());
    EXPECT_EQ(app.dialogs.openPanels.last().directory, app.dir.filePath(QStringLiteral("backups")))
        << "the restore panel opens where the last backup was saved";
}

// The choice names what each bank of the backup replaces on the pedal now; the question
// before a loop is lost comes after it, and Cancel (or Escape, or closing it) keeps the pedal.
TEST(RestoreWindow, TheChoiceSaysWhatEachBankReplaces)
{
    RestoreWindow app;
    ASSERT_TRUE(app.connected());
    const QString archive = app.dir.filePath(QStringLiteral("pedal.tar"));
    ASSERT_TRUE(app.backUp(archive));
    // BANK3 gets a loop after the backup: the backup's empty BANK3 would replace it.
    app.putLoop(3, 0.5);
    ASSERT_TRUE(waitUntil([&] { return app.view()->bankModel()->modelNumberArray().at(3).musicDicInfor.has_value(); }));
    const std::string before = app.bankFiles();

    QList<BankChoiceDialog::Bank> offered;
    app.flows()->setBankChooser([&](const QList<BankChoiceDialog::Bank>& banks) -> std::optional<QStringList> {
        offered = banks;
        return QStringList { QStringLiteral("BANK1"), QStringLiteral("BANK3") };
    });
    app.dialogs.panelAnswers.push_back({ true, archive });
    app.dialogs.alertAnswers.push_back(0); // Cancel
    app.flows()->restoreAction()->trigger();
    ASSERT_EQ(offered.size(), 11);
    EXPECT_TRUE(offered.at(1).label.startsWith(QStringLiteral("BANK1: Bass Line (0:")));
    EXPECT_TRUE(offered.at(1).label.endsWith(QStringLiteral(") ← replaces Bass Line")));
    EXPECT_EQ(offered.at(3).label, QStringLiteral("BANK3: empty in the backup ← replaces the loop in BANK3"));
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    const Dialogs::Alert& asked = app.dialogs.alerts.first();
    EXPECT_EQ(asked.messageText, QStringLiteral("Replace the loops in BANK1 ‘Bass Line’, BANK3?"));
    EXPECT_EQ(asked.buttons.value(asked.escapeButton < 0 ? asked.buttons.size() - 1 : asked.escapeButton),
        QStringLiteral("Cancel"))
        << "Escape and closing the box keep the loops";
    EXPECT_TRUE(app.idle());
    EXPECT_EQ(app.bankFiles(), before);
}

TEST(RestoreWindow, AFileThatIsNoBackupIsSaidBeforeAnyChoice)
{
    RestoreWindow app;
    ASSERT_TRUE(app.connected());
    const QString notes = app.dir.filePath(QStringLiteral("notes.tar"));
    ASSERT_TRUE(testsupport::writeAll(notes, "not an archive"));
    bool chooserAsked = false;
    app.flows()->setBankChooser([&](const QList<BankChoiceDialog::Bank>&) -> std::optional<QStringList> {
        chooserAsked = true;
        return std::nullopt;
    });
    app.dialogs.panelAnswers.push_back({ true, notes });
    app.flows()->restoreAction()->trigger();
    EXPECT_FALSE(chooserAsked);
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(app.dialogs.alerts.first().informativeText, QStringLiteral("‘notes.tar’ cannot be restored."));
    EXPECT_TRUE(app.dialogs.alerts.first().detailText.contains(QStringLiteral("notes.tar")));
}

} // namespace
