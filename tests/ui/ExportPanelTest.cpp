// The export's save panel, on the real file dialog: a name typed without an extension.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankScan.h"
#include "device/ConnectionState.h"
#include "transfer/TrackTransfer.h"
#include "ui/QtDialogs.h"

#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Exports one bank through the whole chain: the panel proposes the bank's name, accepting it adds
// the extension, and the copy must match the bank's loop byte for byte.
TEST(ExportPanel, NightLoopBecomesNightLoopDotWAV)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Night Loop"), 0.5, 0);
    std::vector<BrumoModel> banks = BankScan::scanVolume(vol.root()).value();
    ConnectionState state;
    state.setVolumeRoot(vol.root());
    state.setDidDconnectVolume(true);
    QWidget window;
    window.show();
    QtDialogs dialogs(&window);
    TrackTransfer::Table table;
    // The table is replaced by callbacks that give row 0 and the first bank. They refer to banks,
    // which therefore has to outlive transfer.
    table.selectedRow = [] { return std::optional<int>(0); };
    table.selectModel = [&] { return std::optional<BrumoModel>(banks[0]); };
    table.modelAt = [&](int) { return std::optional<BrumoModel>(banks[0]); };
    table.rescan = [] {};
    TrackTransfer transfer(state, dialogs, nullptr, table);
    // Takes the popover's place by answering the request at once. The connection is queued, so the
    // slot runs after the emitting function has returned.
    QObject::connect(&transfer, &TrackTransfer::presentPopover, &transfer,
        &TrackTransfer::SpinProgressIndicatorAnimationStop, Qt::QueuedConnection);
    bool finished = false;
    QObject::connect(&transfer, &TrackTransfer::finished, [&](bool) { finished = true; });

    transfer.exportSingle();
    auto* panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    QTemporaryDir music;
    panel->setDirectory(music.path());
    // The object name Qt gives the name field in its own dialog; a native panel would have no such
    // child.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Night Loop"));
    static_cast<QDialog*>(panel)->accept();
    // accept() only starts the export, so the files are read after the finished signal.
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished; }));

    EXPECT_EQ(QDir(music.path()).entryList(QDir::Files), QStringList { QStringLiteral("Night Loop.WAV") });
    EXPECT_EQ(testsupport::readAll(music.filePath(QStringLiteral("Night Loop.WAV"))),
        testsupport::readAll(vol.loopPath(QStringLiteral("BANK0"))));
}

} // namespace
