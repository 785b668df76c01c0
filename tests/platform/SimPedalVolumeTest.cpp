/*
 * Checks the demo pedal, a folder that stands in for the real device, from its bytes up to the
 * connection the program sees. SimPedalVolume creates the folder with its banks, loops and
 * records; SimDiskWatcher reports that folder as a disk, and SimHidPedal follows it as a HID
 * device. The first tests compare the files with the formats and check that existing content is
 * kept. The later ones move, delete or eject the folder and follow the signals, which mostly
 * arrive through the event loop, so the tests connect before start() and then wait. The last one
 * runs the command-line tool on a demo folder in a temporary cache.
 */
#include "platform/sim/SimPedalVolume.h"

#include "TestSupport.h"
#include "device/AppSettings.h"
#include "device/ConnectionPresenter.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "formats/BlockMap.h"
#include "formats/PedalIdentity.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/sim/SimDiskWatcher.h"
#include "platform/sim/SimHidPedal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sndfile.h>

namespace {

// A sound file read through libsndfile, an independent reader, so the WAV writer is not checked by
// its own code.
struct Sound {
    // Zeroed, because libsndfile wants the format field to be 0 when it opens an ordinary file for
    // reading.
    SF_INFO info {};
    std::vector<float> samples;
};

Sound readSound(const QString& path)
{
    Sound s;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &s.info);
    // A file that does not open gives a Sound with rate, channels and frames at 0, which then
    // fails the caller's comparisons.
    if (!f)
        return s;
    // The buffer counts single samples, while sf_readf_float() counts frames and writes one sample
    // per channel for each.
    s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
    sf_readf_float(f, s.samples.data(), s.info.frames);
    sf_close(f);
    return s;
}

class SimPedalVolumeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only a path at this point. The folder does not exist until a test or the watcher creates it.
    QString root = dir.filePath("demo-pedal");
};

TEST_F(SimPedalVolumeTest, NewVolumeHoldsElevenBanksAndLoopsInThePedalFormat)
{
    const SimPedalVolume volume(root);
    QString error;
    ASSERT_TRUE(volume.ensureCreated(&error)) << error.toStdString();

    // Hidden entries count too, so the volume must hold the bank folders and nothing else.
    QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.sort();
    QStringList banks = VolumeLayout::bankCodes();
    // Both lists are sorted the same way because text order is not bank order: BANK10 sorts before
    // BANK2.
    banks.sort();
    EXPECT_EQ(entries, banks);
    // Looks beside the volume for names containing ".new-": creation must leave no half-made
    // folder in the parent.
    EXPECT_TRUE(QDir(dir.path()).entryList({ "*.new-*" }, QDir::AllEntries | QDir::Hidden).isEmpty());

    const auto loops = SimPedalVolume::demoLoops();
    EXPECT_GE(loops.size(), 3);
    for (int bank = 0; bank < VolumeLayout::kBankCount; ++bank) {
        const QString code = VolumeLayout::bankCodes().at(bank);
        SCOPED_TRACE(code.toStdString());
        const QString folder = VolumeLayout::bankFolderPath(root, code);
        // A bank may have no demo loop. Its folder must then be there but empty; that it exists
        // was shown by the comparison of entries above.
        const auto loop = std::find_if(loops.begin(), loops.end(), [&](const auto& l) { return l.bank == bank; });
        if (loop == loops.end()) {
            EXPECT_TRUE(QDir(folder).isEmpty());
            continue;
        }
        const QByteArray wav = testsupport::readAll(VolumeLayout::loopPath(folder));
        // RIFF, a 16-byte PCM fmt chunk, then the data chunk: samples start at byte 44.
        ASSERT_GT(wav.size(), 44);
        // The RIFF header takes 12 bytes, the fmt chunk 8 + 16, so "data" stands at 36 and its
        // samples begin 8 bytes later, at 44.
        EXPECT_EQ(wav.mid(0, 4), "RIFF");
        EXPECT_EQ(wav.mid(12, 4), "fmt ");
        EXPECT_EQ(wav.mid(36, 4), "data");
        const auto audioBytes = static_cast<std::uint32_t>(wav.size() - 44);
        // One channel of 32-bit samples makes 4 bytes a frame: one second, 44100 frames, is 176400
        // bytes.
        EXPECT_EQ(audioBytes, static_cast<std::uint32_t>(loop->frames) * 4);

        const Sound sound = readSound(VolumeLayout::loopPath(folder));
        EXPECT_EQ(sound.info.samplerate, 44100);
        EXPECT_EQ(sound.info.channels, 1);
        EXPECT_EQ(sound.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
        EXPECT_EQ(sound.info.frames, loop->frames);
        // The loudest sample must lie between 0.1 and 0.99 of full scale, so a demo loop is
        // neither silent nor clipped.
        float peak = 0;
        for (float v : sound.samples)
            peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.1f);
        EXPECT_LT(peak, 0.99f);

        const auto record = TrackRecord::readFile(VolumeLayout::recordPath(folder, code));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name(), std::optional<QString>(loop->name));
        // Despite its name, totaltime() is compared with the number of audio bytes, not with a
        // duration.
        EXPECT_EQ(record->totaltime(), audioBytes);
        // Only pos() of this second record is used: a demo loop must carry the same value as an
        // import into the same bank.
        EXPECT_EQ(record->pos(), TrackRecord::forImport(bank, 0, {}).pos());
        EXPECT_EQ(testsupport::readAll(VolumeLayout::blockMapPath(folder)), BlockMap::forAudioBytes(audioBytes));
    }
}

TEST_F(SimPedalVolumeTest, ExistingVolumeIsLeftAsTheUserMadeIt)
{
    const SimPedalVolume volume(root);
    ASSERT_TRUE(volume.ensureCreated());
    const QString bank0 = VolumeLayout::bankFolderPath(root, "BANK0");
    // The user's changes are of two kinds, a file taken away and a file altered. The second
    // ensureCreated() must report success and restore neither.
    ASSERT_TRUE(QFile::remove(VolumeLayout::loopPath(bank0)));
    ASSERT_TRUE(testsupport::writeAll(VolumeLayout::recordPath(bank0, "BANK0"), QByteArray(51, 'x')));
    ASSERT_TRUE(volume.ensureCreated());
    EXPECT_FALSE(QFile::exists(VolumeLayout::loopPath(bank0)));
    EXPECT_EQ(testsupport::readAll(VolumeLayout::recordPath(bank0, "BANK0")), QByteArray(51, 'x'));
}

TEST_F(SimPedalVolumeTest, AFileInThePlaceOfTheVolumeIsReportedAndKept)
{
    // A plain file occupies the path where the folder should go. Creation must fail, name the path
    // in the error and leave the file's content alone.
    ASSERT_TRUE(testsupport::writeAll(root, "mine"));
    QString error;
    EXPECT_FALSE(SimPedalVolume(root).ensureCreated(&error));
    EXPECT_TRUE(error.contains(root)) << error.toStdString();
    EXPECT_EQ(testsupport::readAll(root), "mine");
}

TEST_F(SimPedalVolumeTest, LivesInTheUsersCacheFolder)
{
    // The expected path is put together from Qt's own cache location, so it follows the
    // environment and the application's name. It is only compared; the test asks for no volume
    // there.
    EXPECT_EQ(
        SimPedalVolume::defaultRoot(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/demo-pedal");
}

TEST_F(SimPedalVolumeTest, PedalWavKeepsFullScaleWithinRange)
{
    const QByteArray wav = SimPedalVolume::pedalWav({ 0.0f, 1.0f, -1.0f, 0.5f });
    ASSERT_EQ(wav.size(), 44 + 16);
    // Puts a little-endian 32-bit sample together from its four bytes, whatever the byte order of
    // the machine. Bytes FF FF FF 7F give 0x7FFFFFFF, which is INT32_MAX. The bytes are widened to
    // unsigned before the shift, so the top one does not run into the sign bit of an int.
    auto sample = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(wav.constData() + 44 + 4 * i);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
            | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
    };
    EXPECT_EQ(sample(0), 0);
    // Scaling 1.0 by 2^31 gives 2147483648, one more than an int32 can hold.
    EXPECT_EQ(sample(1), INT32_MAX); // clipped, not wrapped round to the negative
    // Accepts both -2147483647 and INT32_MIN, so either scale for the negative side passes.
    EXPECT_LE(sample(2), -INT32_MAX);
    // Half of full scale is 2^30 = 1073741824; the margin of 256 leaves room for rounding and for
    // a scale of 2^31 - 1.
    EXPECT_NEAR(sample(3), 1 << 30, 256);
}

// Shows nothing but does record. Messages and window titles go into one list, so a test can check
// their order as well as their text.
class NullPresenter : public ConnectionPresenter {
public:
    QStringList calls;
    void deviceConnectionTips(const QString& m) override { calls << m; }
    void setWindowTitle(const QString& t) override { calls << t; }
};

// The demo disk is a pedal to the detection: connected at start, gone when unplugged.
TEST_F(SimPedalVolumeTest, DemoDiskConnectsThePedal)
{
    // The settings live in the temporary folder, so the user's own preferences are neither read
    // nor changed.
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    // Stored before the detector starts, since a model has to be on this list to be taken as a
    // supported pedal.
    settings.setValue(AppSettings::kDeviceArrayKey, AppSettings::defaultSupportedModels());
    SimDiskWatcher watcher { SimPedalVolume(root) };
    ConnectionState state;
    NotificationCenter center;
    ScriptedDialogs dialogs;
    RecordingUrlOpener opener;
    NullPresenter presenter;
    // Built last from the objects above and so destroyed first, while the watcher, state and
    // presenter it was given still exist.
    VolumeDetector detector(watcher, state, &center, dialogs, opener, settings, presenter);
    int ready = 0;
    QObject::connect(&watcher, &DiskWatcher::ready, [&] { ++ready; });
    detector.start();
    // Disks already present are reported from the event loop, as the system's service does.
    EXPECT_EQ(ready, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ready == 1; }));
    EXPECT_TRUE(state.DidDconnectVolume());
    EXPECT_EQ(state.volumeName(), std::optional<QString>("BRUMO"));
    EXPECT_EQ(state.DADeviceModel(), std::optional<QString>("Brumo+"));
    EXPECT_EQ(state.volumeRoot(), root);
    // The test does not call ensureCreated() itself, so the watcher must have made the volume when
    // it started.
    EXPECT_TRUE(QDir(VolumeLayout::bankFolderPath(root, "BANK10")).exists());
    EXPECT_EQ(watcher.describe(SimPedalVolume::kDiskName).value(DiskKeys::DeviceVendor), "VARNOK");

    // unplug() and plug() take effect within the call: the state is checked straight after them,
    // without a wait.
    watcher.unplug();
    EXPECT_FALSE(state.DidDconnectVolume());
    EXPECT_TRUE(watcher.describe(SimPedalVolume::kDiskName).isEmpty());
    watcher.plug();
    EXPECT_TRUE(state.DidDconnectVolume());
    // On connecting, the message comes before the window title; on disconnecting, the title "NO
    // Device" comes before the message. Three events thus make six entries.
    EXPECT_EQ(presenter.calls,
        (QStringList { "Brumo+ successfully connected.", "Brumo+", "NO Device", "Brumo+ disconnected.",
            "Brumo+ successfully connected.", "Brumo+" }));
}

TEST(SimDiskWatcher, VolumeThatCannotBeMadeIsNotReported)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("taken");
    ASSERT_TRUE(testsupport::writeAll(root, "x"));
    SimDiskWatcher watcher { SimPedalVolume(root) };
    int appeared = 0, ready = 0;
    QObject::connect(&watcher, &DiskWatcher::diskAppeared, [&] { ++appeared; });
    QObject::connect(&watcher, &DiskWatcher::ready, [&] { ++ready; });
    // The file at root keeps the volume from being created. ready must still come, or a caller
    // waiting for it would be stuck; it just comes without a disk.
    watcher.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ready == 1; }));
    EXPECT_EQ(appeared, 0);
}

// The demo pedal's volume folder going away is the pedal being unplugged: its disk and its HID
// interface leave; the folder coming back plugs it in again. Each way the folder can go and
// come back, as a user would do it in a file manager or a shell.
struct FolderCase {
    const char* name;
    // Both steps return false when the file operation fails, so the test stops there instead of
    // waiting for signals that cannot come.
    std::function<bool(const QString& root)> leave;
    std::function<bool(const QString& root)> comeBack;
};

class DemoPedalFolderTest : public ::testing::TestWithParam<FolderCase> { };

TEST_P(DemoPedalFolderTest, FolderGoneIsAnUnplugAndItsReturnAPlugIn)
{
    QTemporaryDir dir;
    // The extra "cache" level gives the volume a parent that a case can delete without deleting
    // the temporary folder itself.
    const QString root = dir.filePath(QStringLiteral("cache/demo-pedal"));
    SimDiskWatcher watcher { SimPedalVolume(root) };
    QSignalSpy ready(&watcher, &DiskWatcher::ready);
    QSignalSpy appeared(&watcher, &DiskWatcher::diskAppeared);
    QSignalSpy disappeared(&watcher, &DiskWatcher::diskDisappeared);
    watcher.start();
    // wait() counts only signals that arrive while it runs. It works here because ready comes from
    // the event loop, after start() has returned.
    ASSERT_TRUE(ready.wait());
    ASSERT_EQ(appeared.size(), 1);

    SimHidPedal hid;
    // Tied to the folder before start(), so the interface's presence depends on the volume from
    // the beginning.
    hid.followVolume(root);
    QSignalSpy arrived(&hid, &HidLink::deviceArrived);
    QSignalSpy removed(&hid, &HidLink::deviceRemoved);
    hid.start(PedalIdentity::kHidManufacturer);
    ASSERT_TRUE(arrived.wait());

    ASSERT_TRUE(GetParam().leave(root));
    EXPECT_TRUE(disappeared.wait());
    // Counts instead of calling wait(), because the HID signal may already have come while the
    // line above was waiting for the disk. The return below is handled the same way.
    EXPECT_TRUE(testsupport::waitUntil([&] { return removed.size() == 1; }));
    EXPECT_TRUE(watcher.describe(SimPedalVolume::kDiskName).isEmpty());
    EXPECT_TRUE(hid.devices().isEmpty());
    // Gone stays gone: the restart of the update exchange does not bring the interface back.
    hid.plug();
    // plug() alone must not bring the device back while its folder is missing.
    EXPECT_TRUE(hid.devices().isEmpty());

    ASSERT_TRUE(GetParam().comeBack(root));
    EXPECT_TRUE(appeared.wait());
    EXPECT_TRUE(testsupport::waitUntil([&] { return arrived.size() == 2; }));
    // Exactly one departure and one return, even for cases that take two file operations: moving
    // the folder away and putting a file in its place must still be a single unplug.
    EXPECT_EQ(appeared.size(), 2);
    EXPECT_EQ(disappeared.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(watcher.describe(SimPedalVolume::kDiskName).value(DiskKeys::VolumePath), root);
    EXPECT_EQ(hid.devices().size(), 1);
}

bool moveAside(const QString& root)
{
    // Renames within the same parent folder, which keeps the content intact for moveBack().
    return QDir().rename(root, root + QStringLiteral(".away"));
}

bool moveBack(const QString& root)
{
    return QDir().rename(root + QStringLiteral(".away"), root);
}

bool removeTree(const QString& path)
{
    return QDir(path).removeRecursively();
}

bool makeAnew(const QString& root)
{
    // Makes a fresh demo volume instead of bringing the old one back. After the parent was deleted
    // it has to create that folder again too.
    return SimPedalVolume(root).ensureCreated();
}

// In the last case order matters on both sides: the folder must be gone before a file can take its
// name, and that file must be removed before the folder can be renamed back, since QDir::rename()
// does not replace an existing file.
INSTANTIATE_TEST_SUITE_P(Demo, DemoPedalFolderTest,
    ::testing::Values(FolderCase { "RenamedAndBack", moveAside, moveBack },
        FolderCase { "DeletedAndMadeAnew", removeTree, makeAnew },
        FolderCase { "ParentDeletedAndMadeAnew",
            [](const QString& root) { return removeTree(QFileInfo(root).absolutePath()); }, makeAnew },
        FolderCase { "ReplacedByAFileAndBack",
            [](const QString& root) { return moveAside(root) && testsupport::writeAll(root, "not a folder"); },
            [](const QString& root) { return QFile::remove(root) && moveBack(root); } }),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The demo's eject moves the volume aside: the disk leaves at once and comes back when the
// folder is renamed back, as the demo's unplug does; a second eject keeps the first one's folder.
TEST(SimDiskWatcher, EjectMovesTheVolumeAsideUntilItIsRenamedBack)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("demo-pedal"));
    // Stands for the folder of an earlier eject. The name ".ejected" is therefore taken, and this
    // eject must choose ".ejected-2" rather than merge or overwrite.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral(".ejected")));
    SimDiskWatcher watcher { SimPedalVolume(root) };
    QSignalSpy ready(&watcher, &DiskWatcher::ready);
    QSignalSpy appeared(&watcher, &DiskWatcher::diskAppeared);
    QSignalSpy disappeared(&watcher, &DiskWatcher::diskDisappeared);
    watcher.start();
    ASSERT_TRUE(ready.wait());

    std::optional<QString> answer;
    watcher.eject(SimPedalVolume::kDiskName, [&](const QString& error) { answer = error; });
    // The answer must not come from inside eject(); an empty optional here means it has not been
    // called yet.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }));
    // An empty string is the answer for success; a failure carries its message.
    EXPECT_EQ(*answer, QString());
    EXPECT_EQ(disappeared.size(), 1);
    EXPECT_EQ(watcher.ejectedTo(), root + QStringLiteral(".ejected-2"));
    // Finding a bank at the new place shows that the volume itself was moved, not deleted and
    // replaced by an empty folder.
    EXPECT_TRUE(QDir(watcher.ejectedTo() + QStringLiteral("/BANK10")).exists());
    EXPECT_FALSE(QFileInfo::exists(root));

    answer.reset();
    // With the volume already moved aside there is no disk to eject, so the same call now answers
    // with the request to connect the pedal.
    watcher.eject(SimPedalVolume::kDiskName, [&](const QString& error) { answer = error; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("Please connect your Brumo+."));

    // Renaming back is all it takes: without a call to the watcher, the disk must appear a second
    // time.
    ASSERT_TRUE(QDir().rename(watcher.ejectedTo(), root));
    EXPECT_TRUE(appeared.wait());
    EXPECT_EQ(appeared.size(), 2);
    EXPECT_EQ(disappeared.size(), 1);
}

// brumoctl --demo sees the demo pedal, made in the user's cache folder on first use.
TEST(SimDiskWatcher, BrumoctlDemoDevices)
{
    QTemporaryDir home;
    // The child process looks up its cache and settings through these variables, so it works in
    // the temporary folder and not in the user's.
    const QStringList env { "XDG_CACHE_HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() };
    const auto r = testsupport::runBrumoctl({ "--demo", "devices" }, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Qt's cache location adds the organisation and application names to XDG_CACHE_HOME, which
    // gives the two folders in the middle.
    const QString root = home.path() + "/VARNOK/Brumo/demo-pedal";
    // The demo pedal's volume, then its HID interface.
    EXPECT_EQ(QString::fromUtf8(r.out),
        "volume\tBRUMO\tBrumo+\t" + root + "\tsupported\n" + "hid\tsim/brumo-hid\tVARNOK-BRUMO+\n");
    EXPECT_TRUE(QDir(root + "/BANK10").exists());
}

} // namespace
