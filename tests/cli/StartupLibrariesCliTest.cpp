#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>

// brumoctl loads only what a command uses: the light commands start with Qt Core and the C++
// runtime, and a module's libraries come in with the commands that need them. What the dynamic
// loader mapped is read from its own account (LD_DEBUG=files), so a library that creeps back
// into the program through a new include or a link line shows here by name.
namespace {

// Each library by the start of its file name (libfoo.so.N), grouped by what it is for.
const QStringList kSoundFile { QStringLiteral("libsndfile.so"), QStringLiteral("libmpg123.so") };
const QStringList kAudioWork { QStringLiteral("libsoxr.so"), QStringLiteral("libebur128.so"),
    QStringLiteral("libSoundTouch.so"), QStringLiteral("librubberband.so") };
const QStringList kArchive { QStringLiteral("libarchive.so"), QStringLiteral("libcrypto.so") };
const QStringList kSystem { QStringLiteral("libQt6DBus.so"), QStringLiteral("libhidapi-hidraw.so"),
    QStringLiteral("libudev.so") };
const QStringList kOnline { QStringLiteral("libQt6Network.so"), QStringLiteral("libplist-2.0.so"),
    QStringLiteral("libpng16.so") };
const QStringList kWindow { QStringLiteral("libQt6Gui.so"), QStringLiteral("libQt6Widgets.so"),
    QStringLiteral("libQt6Multimedia.so"), QStringLiteral("libpulse.so") };

QString module(const char* name)
{
    return QStringLiteral("libbrumoctl-%1.so").arg(QLatin1String(name));
}

// Every module but `except`.
QStringList modulesBut(const char* except)
{
    QStringList all;
    for (const char* name : { "volume", "system", "audio", "library", "online" })
        if (qstrcmp(name, except) != 0)
            all.append(module(name));
    return all;
}

struct Loaded {
    int exitCode = -1;
    QByteArray err;
    QStringList files; // the file names of every object the loader mapped, dlopen's included
};

// Runs brumoctl with the loader's account of what it maps written to files in `dir`.
Loaded runCounted(const QStringList& args, const QStringList& env, const QString& dir)
{
    const auto r = testsupport::runBrumoctl(
        args, env + QStringList { QStringLiteral("LD_DEBUG=files"), QStringLiteral("LD_DEBUG_OUTPUT=") + dir + "/ld" });
    Loaded loaded { r.exitCode, r.err, {} };
    // "file=libQt6Core.so.6 [0];  generating link map": one line per object mapped, in a file
    // per process (ld.<pid>).
    static const QRegularExpression mapped(QStringLiteral(R"(file=(\S+) \[\d+\];\s+generating link map)"));
    for (const QString& name : QDir(dir).entryList({ QStringLiteral("ld.*") }, QDir::Files)) {
        const QString text = QString::fromLocal8Bit(testsupport::readAll(dir + QLatin1Char('/') + name));
        for (auto it = mapped.globalMatch(text); it.hasNext();)
            loaded.files.append(QDir(it.next().captured(1)).dirName());
    }
    return loaded;
}

QStringList matching(const QStringList& files, const QStringList& prefixes)
{
    QStringList found;
    for (const QString& file : files)
        for (const QString& prefix : prefixes)
            if (file.startsWith(prefix))
                found.append(file);
    return found;
}

struct StartCase {
    const char* name;
    QStringList args; // after --volume DIR or --demo, which the case's `demo` picks
    bool demo;
    QStringList mustLoad; // a command's own module and libraries
    QStringList mustNotLoad;
};

class StartupLibrariesCliTest : public ::testing::TestWithParam<StartCase> {
protected:
    StartupLibrariesCliTest()
    {
        // A loop as the pedal records it: timed from its header, without a decoder.
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"));
        testsupport::writePedalWav(volume.loopPath(QStringLiteral("BANK0")), 2.0);
        volume.addBank(QStringLiteral("BANK1"));
        // The demo pedal's folder goes under a cache of the test's own.
        env = QStringList { QStringLiteral("XDG_CACHE_HOME=") + home.path() + QStringLiteral("/cache"),
            QStringLiteral("XDG_CONFIG_HOME=") + home.path() + QStringLiteral("/config"),
            QStringLiteral("XDG_DATA_HOME=") + home.path() + QStringLiteral("/data") };
        testsupport::writePedalWav(home.filePath(QStringLiteral("loop.wav")), 0.5);
    }
    VolumeFixture volume;
    QTemporaryDir home;
    QTemporaryDir trace;
    QStringList env;
};

TEST_P(StartupLibrariesCliTest, LoadsOnlyWhatTheCommandUses)
{
    const StartCase& c = GetParam();
    QStringList args = c.args;
    if (c.demo)
        args.prepend(QStringLiteral("--demo"));
    else if (args != QStringList { QStringLiteral("--version") })
        args = QStringList { QStringLiteral("--volume"), volume.root() } + args;
    for (QString& a : args)
        a.replace(QStringLiteral("@TMP@"), home.path());

    const Loaded r = runCounted(args, env, trace.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList& files = r.files;
    // Without the loader's account every "not loaded" below would pass.
    ASSERT_FALSE(matching(files, { QStringLiteral("libQt6Core.so") }).isEmpty())
        << "no loader account in " << trace.path().toStdString();

    QStringList mustNotLoad = c.mustNotLoad;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer registers every global of an object file at start, which keeps the whole
    // file alive through --gc-sections: in this build only the modules are told apart; the
    // libraries are, in a build without it (the release build, bench/cli_startup.sh).
    mustNotLoad = matching(mustNotLoad, { QStringLiteral("libbrumoctl-") });
#endif
    EXPECT_EQ(matching(files, mustNotLoad), QStringList()) << files.join(QLatin1Char(' ')).toStdString();
    for (const QString& wanted : c.mustLoad)
        EXPECT_FALSE(matching(files, { wanted }).isEmpty())
            << wanted.toStdString() << " not loaded: " << files.join(QLatin1Char(' ')).toStdString();
}

// A loop in another format (copied onto the pedal by hand) is still timed: the listing loads the
// decoder for it, and only then.
TEST_F(StartupLibrariesCliTest, ALoopInAnotherFormatIsTimedByTheDecoder)
{
    ASSERT_TRUE(testsupport::writeSound(volume.loopPath(QStringLiteral("BANK1")), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
        48000, 2, testsupport::sine(440.0, 0.5, 48000, 1.5, 2)));
    const Loaded r
        = runCounted({ QStringLiteral("--volume"), volume.root(), QStringLiteral("--json"), QStringLiteral("list") },
            env, trace.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(matching(r.files, { module("audio") }).isEmpty()) << r.files.join(QLatin1Char(' ')).toStdString();
    const QJsonArray banks = QJsonDocument::fromJson(
        testsupport::runBrumoctl(
            { QStringLiteral("--volume"), volume.root(), QStringLiteral("--json"), QStringLiteral("list") }, env)
            .out)
                                 .array();
    ASSERT_EQ(banks.size(), 2);
    EXPECT_DOUBLE_EQ(banks[0].toObject().value(QStringLiteral("seconds")).toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(banks[1].toObject().value(QStringLiteral("seconds")).toDouble(), 1.5);
}

INSTANTIATE_TEST_SUITE_P(Commands, StartupLibrariesCliTest,
    ::testing::Values(
        // What a script asks in a loop: Qt Core and nothing else of ours or of the heavy libraries.
        StartCase { "Version", { QStringLiteral("--version") }, false, {},
            kSoundFile + kAudioWork + kArchive + kSystem + kOnline + kWindow + modulesBut("") },
        // The banks: the volume module alone. A loop in the pedal's format is timed from its
        // header, so no decoder comes in (the demo pedal's loops are made without one too).
        StartCase { "ListOfAVolume", { QStringLiteral("list") }, false, { module("volume") },
            kSoundFile + kAudioWork + kArchive + kSystem + kOnline + kWindow + modulesBut("volume") },
        StartCase { "ListAsJson", { QStringLiteral("--json"), QStringLiteral("list") }, false, { module("volume") },
            kSoundFile + kAudioWork + kArchive + kSystem + kOnline + kWindow + modulesBut("volume") },
        StartCase { "ListOfTheDemoPedal", { QStringLiteral("list") }, true, { module("volume") },
            kSoundFile + kAudioWork + kArchive + kSystem + kOnline + kWindow + modulesBut("volume") },
        StartCase { "Rename", { QStringLiteral("rename"), QStringLiteral("BANK0"), QStringLiteral("Verse") }, false,
            { module("volume") }, kAudioWork + kArchive + kSystem + kOnline + kWindow + modulesBut("volume") },
        // A module's command brings its module and libraries, and nothing of the others.
        StartCase { "InspectLoadsTheAudioModule", { QStringLiteral("inspect"), QStringLiteral("@TMP@/loop.wav") },
            false, { module("audio"), kSoundFile.first() },
            kArchive + kSystem + kOnline + kWindow + modulesBut("audio") },
        StartCase { "BackupLoadsTheLibraryModule", { QStringLiteral("backup"), QStringLiteral("@TMP@/banks.tar") },
            false, { module("library"), kArchive.first() }, kSystem + kOnline + kWindow + modulesBut("library") },
        // The disks and HID interfaces the system module sees, the demo pedal's here.
        StartCase { "DevicesLoadsTheSystemModule", { QStringLiteral("devices") }, true, { module("system") },
            kArchive + kAudioWork + kOnline + kWindow + modulesBut("system") }),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace
