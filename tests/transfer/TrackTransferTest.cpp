/*
 * Drives TrackTransfer through whole imports and exports on a scratch volume, with scripted
 * answers in place of the dialogs. A test selects a row, queues a panel answer and calls import()
 * or exportSingle(); the transfer asks for its popover and then waits until
 * SpinProgressIndicatorAnimationStop() lets the work begin. The test keeps the event loop running
 * until the transfer is idle, then compares the recorded events, the alerts and the bytes on the
 * volume. Events, alerts and queued answers pile up in the fixture, so a test that runs several
 * transfers clears them in between.
 */
#include "transfer/TrackTransfer.h"

#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankLock.h"
#include "device/BankScan.h"
#include "device/ConnectionState.h"
#include "formats/BlockMap.h"
#include "formats/LittleEndian.h"
#include "formats/TrackRecord.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <bit>
#include <gtest/gtest.h>
#include <sndfile.h>

using testsupport::readAll;
using testsupport::waitUntil;
using testsupport::writeAll;

namespace {

QByteArray u32(std::uint32_t v)
{
    // The array has its full length before the span is taken, because putU32 writes in place and
    // cannot make it grow.
    QByteArray b(4, '\0');
    le::putU32(std::span(reinterpret_cast<std::uint8_t*>(b.data()), 4), 0, v);
    return b;
}
QByteArray u16(std::uint16_t v)
{
    QByteArray b(2, '\0');
    le::putU16(std::span(reinterpret_cast<std::uint8_t*>(b.data()), 2), 0, v);
    return b;
}

// A WAVE file put together byte by byte, to get exactly the header layouts a test needs.
// `fmtExtra` bytes follow the 16 format fields; `between` stands between format and data.
QByteArray wave(std::uint16_t formatTag, int bits, int rate, int channels, const QByteArray& data,
    const QByteArray& fmtExtra = {}, const QByteArray& between = {}, std::uint32_t dataSize = 0)
{
    // Bytes per frame: one 32-bit channel gives 4, and so do two 16-bit channels.
    const int align = channels * bits / 8;
    // The chunk size is taken from the finished bytes, so it states 16 without fmtExtra and 18
    // when a two-byte u16(0) is added.
    QByteArray fmt = u16(formatTag) + u16(static_cast<std::uint16_t>(channels)) + u32(static_cast<std::uint32_t>(rate))
        + u32(static_cast<std::uint32_t>(rate * align)) + u16(static_cast<std::uint16_t>(align))
        + u16(static_cast<std::uint16_t>(bits)) + fmtExtra;
    // A nonzero dataSize overrides the true length, so a header can announce audio that is not in
    // the returned bytes. Zero means "use the length of data".
    QByteArray body = "WAVE" + QByteArray("fmt ") + u32(static_cast<std::uint32_t>(fmt.size())) + fmt + between + "data"
        + u32(dataSize ? dataSize : static_cast<std::uint32_t>(data.size())) + data;
    // The RIFF size follows the announced data size, not the bytes present: with no data and
    // dataSize 1, body has 36 bytes and the header states 37.
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size() + (dataSize ? dataSize - data.size() : 0))) + body;
}

QByteArray int32Samples(std::initializer_list<std::int32_t> values, int repeat)
{
    // The whole list is repeated, not each value: four values with repeat 2000 give 8000 samples,
    // or 32000 bytes. The cast keeps the two's complement bits, so -1 becomes FF FF FF FF.
    QByteArray out;
    for (int r = 0; r < repeat; ++r)
        for (std::int32_t v : values)
            out += u32(static_cast<std::uint32_t>(v));
    return out;
}

QByteArray floatSamples(std::initializer_list<float> values, int repeat)
{
    // Stores the bit pattern of each float, not its rounded value: 0.5f goes in as 0x3F000000.
    QByteArray out;
    for (int r = 0; r < repeat; ++r)
        for (float v : values)
            out += u32(std::bit_cast<std::uint32_t>(v));
    return out;
}

// A file of `size` bytes whose content is one header and then a hole: large files that cost
// no disk space and no time.
bool writeSparse(const QString& path, const QByteArray& header, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(header) == header.size() && f.resize(size);
}

QStringList hiddenEntries(const QString& folder)
{
    // QDir leaves out dot files unless QDir::Hidden is given. Folders are not listed and nothing
    // below them is searched; a folder that does not exist gives an empty list, the same as a tidy
    // one.
    QStringList out;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.startsWith(QLatin1Char('.')))
            out.append(n);
    return out;
}

// Holds the volume, the scripted dialogs and the transfer, and stands in for the window: `banks`
// and `selected` play its table, while `events` and `percents` record the transfer's signals in
// the order they come.
class TrackTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"), QStringLiteral("First"), 1.0, 0);
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old Loop"), 2.0, 1);
        vol.addBank(QStringLiteral("BANK10"));
        // Gives SYS.SYS a known old content, so that a test can tell whether an import replaced it
        // or a failed one put it back.
        ASSERT_TRUE(writeAll(vol.bank(QStringLiteral("BANK3")) + QStringLiteral("/SYS.SYS"), QByteArray(3, '\x01')));
        state.setVolumeRoot(vol.root());
        state.setDidDconnectVolume(true);
        // Fills `banks` before a test looks up a row; rowOf() and the table callbacks read this
        // list, not the disk.
        rescanBanks();
        transfer = std::make_unique<TrackTransfer>(state, dialogs, &center, table());
        // The signals share one list, so the tests can check their order as well as their
        // presence. A successful import reads present, close, rescan, ok; a failed one reads
        // present, close, failed.
        QObject::connect(transfer.get(), &TrackTransfer::closePopover, [this] { events << QStringLiteral("close"); });
        QObject::connect(
            transfer.get(), &TrackTransfer::presentPopover, [this] { events << QStringLiteral("present"); });
        QObject::connect(transfer.get(), &TrackTransfer::finished,
            [this](bool ok) { events << (ok ? QStringLiteral("ok") : QStringLiteral("failed")); });
        QObject::connect(transfer.get(), &TrackTransfer::progress, [this](int p) { percents << p; });
    }

    // A scan that fails leaves an empty list instead of throwing, so rowOf() then answers -1 for
    // every bank.
    void rescanBanks() { banks = BankScan::scanVolume(vol.root()).value_or(std::vector<BrumoModel> {}); }

    // Answers the position in the last scan, or -1 when the bank is not in it. A rescan may move a
    // bank, so the row is looked up again where it is needed, not kept.
    int rowOf(const QString& code) const
    {
        for (size_t i = 0; i < banks.size(); ++i)
            if (banks[i].FolderMusicName == code)
                return static_cast<int>(i);
        return -1;
    }

    // The callbacks read `selected` and `banks` when they are called, so a test can change either
    // one after the transfer was built.
    TrackTransfer::Table table()
    {
        TrackTransfer::Table t;
        t.selectedRow = [this] { return selected; };
        t.selectModel = [this]() -> std::optional<BrumoModel> {
            if (!selected)
                return std::nullopt;
            // at() throws for a row outside the list, so a mistyped bank code (row -1) ends the
            // test instead of reading past the vector.
            return banks.at(static_cast<size_t>(*selected));
        };
        t.modelAt = [this](int r) -> std::optional<BrumoModel> {
            // The negative case has to be tested first: cast to size_t, -1 would become a huge
            // number.
            if (r < 0 || static_cast<size_t>(r) >= banks.size())
                return std::nullopt;
            return banks[static_cast<size_t>(r)];
        };
        // The event is noted before the scan runs, and the list is fresh by the time the callback
        // returns, so a test can read the new track from `banks` after the import.
        t.rescan = [this] {
            events << QStringLiteral("rescan");
            rescanBanks();
        };
        return t;
    }

    // Runs `start` answering Replace to the question before the loop of `code` is replaced
    // (the window's tests check the question), and leaves it out of the alerts the test reads.
    template <typename Start> void answerReplaceFor(const QString& code, Start start)
    {
        // Whether a question is to be expected is decided from the last scan. An empty bank gets
        // no answer queued, since an unused one would be taken by a later alert.
        const int row = rowOf(code);
        const bool holdsLoop = row >= 0 && banks.at(static_cast<size_t>(row)).musicDicInfor.has_value();
        const qsizetype before = dialogs.alerts.size();
        // Put at the front, so the question takes this answer even when the test has queued others
        // for later alerts.
        if (holdsLoop)
            dialogs.alertAnswers.push_front(1);
        start();
        // Removes the alert only if it stands right after the earlier ones and has the question's
        // wording. If the import stopped with another message instead, that message stays for the
        // test to see.
        if (holdsLoop && dialogs.alerts.size() > before
            && dialogs.alerts.at(before).messageText.startsWith(QStringLiteral("Replace the loop in ")))
            dialogs.alerts.removeAt(before);
    }

    // Chooses `path` in the panel, lets the popover open and waits for the ending.
    bool importInto(const QString& code, const QString& path)
    {
        // Returns false when the transfer did not start or did not end in time. True says only
        // that it ended: a failed import counts too, so the caller must look at the alerts or the
        // files.
        selected = rowOf(code);
        dialogs.panelAnswers.push_back({ true, path });
        answerReplaceFor(code, [this] { transfer->import(); });
        if (!transfer->isBusy())
            return false;
        // Plays the end of the popover's opening animation. The work does not start before this
        // call, so without it the wait below would run into its timeout.
        transfer->SpinProgressIndicatorAnimationStop();
        // Three is the length of the shortest full run (present, close, failed). Events left from
        // an earlier run would meet the count too soon, so callers clear the list between
        // transfers.
        return waitUntil([this] { return !transfer->isBusy() && events.size() >= 3; }, 10000);
    }
    // Works like importInto, but without a question to answer: the save panel's reply is the only
    // one queued.
    bool exportFrom(const QString& code, const QString& target)
    {
        selected = rowOf(code);
        dialogs.panelAnswers.push_back({ true, target });
        transfer->exportSingle();
        if (!transfer->isBusy())
            return false;
        transfer->SpinProgressIndicatorAnimationStop();
        return waitUntil([this] { return !transfer->isBusy() && events.size() >= 3; }, 10000);
    }

    QString bank3() const { return vol.bank(QStringLiteral("BANK3")); }
    QByteArray bank3File(const QString& name) const { return readAll(bank3() + QLatin1Char('/') + name); }

    VolumeFixture vol;
    QTemporaryDir files;
    // The transfer is given the state, the dialogs and the center, so they are declared before it:
    // members are destroyed in reverse order, and the transfer goes first.
    ConnectionState state;
    ScriptedDialogs dialogs;
    NotificationCenter center;
    std::vector<BrumoModel> banks;
    std::optional<int> selected;
    std::unique_ptr<TrackTransfer> transfer;
    QStringList events;
    QList<int> percents;
};

TEST_F(TrackTransferTest, RefusesWithoutPedalOrSelectionAndStopsOnCancel)
{
    struct Case {
        const char* what;
        bool connected;
        std::optional<int> row;
        QString message;
    };
    // Each refused case breaks one condition only, so its message shows which check stopped it. An
    // empty message marks the cancelled case, which gets as far as the panel. Row 0 must hold a
    // loop, or the export would complain of an empty bank before its panel opens.
    const Case cases[] = {
        { "not connected", false, 0, QStringLiteral("Please connect your Brumo+.") },
        { "no row", true, std::nullopt, QStringLiteral("Please select a folder.") },
        { "cancelled", true, 0, QString() },
    };
    for (const bool isImport : { true, false }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (isImport ? " import" : " export"));
            dialogs.alerts.clear();
            dialogs.openPanels.clear();
            dialogs.savePanels.clear();
            // Set anew in each round, because the case before may have left the pedal
            // disconnected.
            state.setDidDconnectVolume(c.connected);
            selected = c.row;
            isImport ? transfer->import() : transfer->exportSingle();
            EXPECT_EQ(dialogs.texts(), c.message.isEmpty() ? QStringList() : QStringList { c.message });
            // An import opens an open panel and an export a save panel; adding the two lets one
            // check serve both directions. A refusal opens neither.
            EXPECT_EQ(dialogs.openPanels.size() + dialogs.savePanels.size(), c.message.isEmpty() ? 1 : 0);
            EXPECT_FALSE(transfer->isBusy());
            EXPECT_FALSE(transfer->audioURLPath().has_value());
        }
    }
    // Checked once for all six rounds: neither a refusal nor a cancel may ask for the popover or
    // report an ending.
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(',')).toStdString();
}

TEST_F(TrackTransferTest, DirectCopyWaitsForThePopoverAndWritesTheBankByteForByte)
{
    const QString source = files.filePath(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 1.0));
    const QByteArray original = readAll(source);

    selected = rowOf(QStringLiteral("BANK3"));
    dialogs.panelAnswers.push_back({ true, source });
    // The steps of importInto are spelled out here, because the test looks at the state between
    // the choice of the file and the start of the work.
    answerReplaceFor(QStringLiteral("BANK3"), [this] { transfer->import(); });
    ASSERT_EQ(dialogs.openPanels.size(), 1);
    const Dialogs::OpenPanel& panel = dialogs.openPanels.first();
    ASSERT_EQ(panel.filters.size(), 3);
    for (const char* s : { "wav", "flac", "ogg", "opus", "mp3", "aiff" })
        EXPECT_TRUE(panel.filters[0].suffixes.contains(QLatin1String(s))) << s;
    EXPECT_EQ(panel.filters[1].name, QStringLiteral("WAV"));
    EXPECT_EQ(panel.filters[1].suffixes, QStringList { QStringLiteral("wav") });
    EXPECT_EQ(panel.filters[2].name, QStringLiteral("All files"));
    // An empty suffix list stands for no restriction, so a file with an unknown ending can be
    // chosen as well.
    EXPECT_TRUE(panel.filters[2].suffixes.isEmpty());
    EXPECT_EQ(panel.title, QStringLiteral("Import into BANK3"));
    EXPECT_TRUE(panel.canChooseDirectories);

    // The popover is asked for; nothing happens until its opening animation has finished.
    EXPECT_EQ(events, QStringList { QStringLiteral("present") });
    EXPECT_EQ(transfer->audioURLPath(), source);
    EXPECT_EQ(transfer->exportOrImport(), 1);
    // The snapshot is taken while the popover is still opening. Running the event loop once would
    // let work that was queued too early touch the bank, and the comparison would show it.
    const auto before = vol.snapshot();
    QCoreApplication::processEvents();
    EXPECT_EQ(vol.snapshot(), before);

    transfer->SpinProgressIndicatorAnimationStop();
    // Waits for either ending, so a failed import shows up in the checks below at once and not as
    // a timeout.
    ASSERT_TRUE(waitUntil(
        [this] { return events.contains(QStringLiteral("ok")) || events.contains(QStringLiteral("failed")); }));
    // The popover closes before the table is rescanned, and finished comes last, so whoever
    // listens to it already finds the new list.
    EXPECT_EQ(events,
        (QStringList {
            QStringLiteral("present"), QStringLiteral("close"), QStringLiteral("rescan"), QStringLiteral("ok") }));
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    EXPECT_FALSE(transfer->audioURLPath().has_value());
    EXPECT_EQ(percents.last(), 100);

    EXPECT_EQ(bank3File(QStringLiteral("LOOPER.WAV")), original);
    // One second is 44100 frames of 4 bytes, 176400 in all. The 44 header bytes are not counted,
    // neither in the record nor in the block map.
    const std::uint32_t dataBytes = 44100 * 4;
    EXPECT_EQ(bank3File(QStringLiteral("BANK3.INF")),
        TrackRecord::forImport(rowOf(QStringLiteral("BANK3")), dataBytes, QStringLiteral("Night Loop")).toBytes());
    EXPECT_EQ(bank3File(QStringLiteral("SYS.SYS")), BlockMap::forAudioBytes(dataBytes));
    EXPECT_TRUE(hiddenEntries(bank3()).isEmpty()) << hiddenEntries(bank3()).join(u' ').toStdString();
    // The folder of the source is checked too: the import may not leave a temporary beside the
    // user's file.
    EXPECT_EQ(
        QDir(files.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Night Loop.wav") });
    // The table was rescanned and shows the new track.
    const BrumoModel& b3 = banks.at(static_cast<size_t>(rowOf(QStringLiteral("BANK3"))));
    EXPECT_EQ(b3.infor.name(), QStringLiteral("Night Loop"));
    EXPECT_EQ(b3.timeText().toDouble(), 1.0);
}

TEST_F(TrackTransferTest, EverythingButThePedalsExactLayoutIsConverted)
{
    // The values cover both signs and the lowest bits. 123456789 needs more than the 24 bits of a
    // float's mantissa, so a detour through 32-bit float would change it and the byte comparison
    // would fail.
    const QByteArray ints = int32Samples({ 0x40000000, -0x40000000, 123456789, -1 }, 2000);
    // A chunk of 16 bytes in all, which moves the start of the samples from offset 44 to 60.
    const QByteArray junk = "JUNK" + u32(8) + QByteArray(8, '\0');
    struct Case {
        const char* what;
        QByteArray file;
        QByteArray expectedData; // empty: only the layout and length are checked
        qint64 frames;
    };
    // The float case shows that the format tag counts, not just the header length. 0.5 becomes
    // 0x40000000, half of 2^31, while 1.0 would be 2^31 itself, does not fit and is held at
    // 0x7FFFFFFF. The last case has no bytes: its source is written by libsndfile, and -1 marks
    // its length as approximate.
    const Case cases[] = {
        { "18-byte format chunk", wave(1, 32, 44100, 1, ints, u16(0)), ints, 8000 },
        { "extra chunk before the data", wave(1, 32, 44100, 1, ints, {}, junk), ints, 8000 },
        { "float with a 44-byte header", wave(3, 32, 44100, 1, floatSamples({ 0.5f, -0.5f, 0.25f, 1.0f }, 2000)),
            int32Samples({ 0x40000000, -0x40000000, 0x20000000, 0x7FFFFFFF }, 2000), 8000 },
        { "16-bit stereo 48 kHz", {}, {}, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        const QString source = files.filePath(QStringLiteral("in.wav"));
        if (c.file.isEmpty()) {
            ASSERT_TRUE(testsupport::writeSound(
                source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440, 0.5, 48000, 1.0, 2)));
        } else {
            ASSERT_TRUE(writeAll(source, c.file));
        }
        ASSERT_TRUE(importInto(QStringLiteral("BANK3"), source));
        ASSERT_TRUE(dialogs.alerts.isEmpty()) << dialogs.texts().join(u' ').toStdString();
        const QByteArray loop = bank3File(QStringLiteral("LOOPER.WAV"));
        // A direct copy would be equal to the source, so a difference shows that the file was
        // converted.
        EXPECT_NE(loop, readAll(source));
        ASSERT_GE(loop.size(), 44);
        // Finding "data" at offset 36 fixes the plain layout: 12 bytes of RIFF header, 24 of
        // format chunk, then 8 of data header, with samples from 44 on.
        EXPECT_EQ(loop.mid(36, 4), "data");
        const auto dataSize = static_cast<qint64>(loop.size() - 44);
        // Both sizes in the header must fit the finished file: the data size at offset 40 is the
        // file less 44 bytes, the RIFF size at offset 4 the file less 8.
        EXPECT_EQ(le::getU32(std::span(reinterpret_cast<const std::uint8_t*>(loop.constData()), 44), 40), dataSize);
        EXPECT_EQ(
            le::getU32(std::span(reinterpret_cast<const std::uint8_t*>(loop.constData()), 44), 4), loop.size() - 8);
        if (c.frames >= 0) {
            EXPECT_EQ(dataSize, c.frames * 4);
        } else { // 1 s resampled to 44.1 kHz mono, 4 bytes a frame
            // The tolerance of 8 bytes is two frames, since a resampler may round the length
            // either way.
            EXPECT_NEAR(static_cast<double>(dataSize), 44100.0 * 4, 8.0);
        }
        if (!c.expectedData.isEmpty()) {
            EXPECT_EQ(loop.mid(44), c.expectedData);
        }
        // totaltime() holds the number of data bytes here, not seconds; for 8000 frames that is
        // 32000.
        EXPECT_EQ(TrackRecord::fromBytes(bank3File(QStringLiteral("BANK3.INF"))).totaltime(), dataSize);
        EXPECT_EQ(bank3File(QStringLiteral("SYS.SYS")), BlockMap::forAudioBytes(static_cast<std::uint32_t>(dataSize)));
        EXPECT_TRUE(hiddenEntries(bank3()).isEmpty());
    }
}

TEST_F(TrackTransferTest, UnreadableChoicesFailBeforeThePedalChanges)
{
    const QString folder = files.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = files.filePath(QStringLiteral("readme.wav"));
    ASSERT_TRUE(writeAll(text, "plain text\n"));
    const QString cut = files.filePath(QStringLiteral("cut.wav"));
    {
        const QString full = files.filePath(QStringLiteral("full.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(full, 1.0));
        // Keeps the 44-byte header and 956 bytes of samples, while the header still announces
        // 176400.
        ASSERT_TRUE(writeAll(cut, readAll(full).left(1000)));
    }
    const auto before = vol.snapshot();
    for (const QString& path : { folder, text, cut }) {
        SCOPED_TRACE(path.toStdString());
        events.clear();
        dialogs.alerts.clear();
        // importInto answers true for these choices: the transfer starts and opens its popover,
        // and the file is found unreadable only during the work.
        ASSERT_TRUE(importInto(QStringLiteral("BANK3"), path));
        EXPECT_EQ(dialogs.texts(), QStringList { QStringLiteral("Failed to Import audio file. Please try again.") });
        // There is no rescan in the list, because a failed import has changed nothing the table
        // would need to show.
        EXPECT_EQ(
            events, (QStringList { QStringLiteral("present"), QStringLiteral("close"), QStringLiteral("failed") }));
        EXPECT_EQ(vol.snapshot(), before);
    }
}

TEST_F(TrackTransferTest, SizeLimitIsTheLastByteOf21Minutes)
{
    // Sparse files: the header announces the data, the rest is a hole.
    const auto before = vol.snapshot();
    struct Case {
        const char* what;
        QByteArray header;
        qint64 dataBytes;
        QString message;
    };
    // The announced size of 1 only keeps wave() from falling back to the length of the empty data;
    // withData() puts the real sizes in afterwards.
    const QByteArray pcm32 = wave(1, 32, 44100, 1, {}, {}, {}, 1).left(44);
    // The header comes in by value, so each case patches a copy of its own. For n = 1000 it writes
    // 1000 at offset 40 and 1036 at offset 4, the 36 being the header without its first 8 bytes.
    auto withData = [](QByteArray header, qint64 n) {
        le::putU32(std::span(reinterpret_cast<std::uint8_t*>(header.data()), 44), 40, static_cast<std::uint32_t>(n));
        le::putU32(
            std::span(reinterpret_cast<std::uint8_t*>(header.data()), 44), 4, static_cast<std::uint32_t>(n + 36));
        return header;
    };
    const QByteArray pcm16 = wave(1, 16, 44100, 1, {}, {}, {}, 2).left(44);
    // The third case is below the limit as it stands, but 16-bit samples become 32-bit ones: half
    // the limit plus 1000 bytes turns into the limit plus 2000.
    const Case cases[] = {
        // Accepted: the import goes on to the bank write, which the (injected) full volume stops.
        { "limit", withData(pcm32, TrackTransfer::kMaxAudioBytes), TrackTransfer::kMaxAudioBytes,
            QStringLiteral("Failed to Import audio file. Please try again.") },
        { "limit + 1", withData(pcm32, TrackTransfer::kMaxAudioBytes + 1), TrackTransfer::kMaxAudioBytes + 1,
            QStringLiteral("The audio file you selected is too large.") },
        // To be converted: 16-bit frames double in size, so this is refused before converting.
        { "converted over the limit", withData(pcm16, TrackTransfer::kMaxAudioBytes / 2 + 1000),
            TrackTransfer::kMaxAudioBytes / 2 + 1000, QStringLiteral("The audio file you selected is too large.") },
    };
    // Atomic, because the query may be called from the thread that does the work while the test
    // reads the count here.
    std::atomic<int> spaceAsked = 0;
    transfer->setFreeSpaceQuery([&](const QString&) {
        ++spaceAsked;
        return qint64 { 0 };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        dialogs.alerts.clear();
        spaceAsked = 0;
        const QString source = files.filePath(QStringLiteral("big.wav"));
        // The file gets the full length its header announces, so it is judged by its size and not
        // refused as cut short.
        ASSERT_TRUE(writeSparse(source, c.header, 44 + c.dataBytes));
        ASSERT_TRUE(importInto(QStringLiteral("BANK3"), source));
        EXPECT_EQ(dialogs.texts(), QStringList { c.message });
        // Tells the two kinds of refusal apart: a file that is too large is turned away before the
        // free space is asked for, while one at the limit gets as far as the query and fails on
        // its answer of 0.
        EXPECT_EQ(spaceAsked, c.message.contains(QLatin1String("too large")) ? 0 : 1);
        EXPECT_EQ(vol.snapshot(), before);
        EXPECT_EQ(
            events, (QStringList { QStringLiteral("present"), QStringLiteral("close"), QStringLiteral("failed") }));
    }
}

TEST_F(TrackTransferTest, FailuresDuringTheBankWriteLeaveTheOldBankWhole)
{
    const QString source = files.filePath(QStringLiteral("New.wav"));
    // Another rate and two channels, so these failures strike an import that has to convert, not a
    // direct copy.
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440, 0.5, 48000, 0.5, 2)));
    // A sibling of the root, so moving the volume there is a plain rename within one folder and
    // the whole tree vanishes from its path at once.
    const QString moved = vol.root() + QStringLiteral(".gone");
    const QString loop = vol.loopPath(QStringLiteral("BANK3"));
    const QString parked = files.filePath(QStringLiteral("parked.wav"));

    struct Case {
        const char* what;
        BankWriter::Step at;
        // Runs inside the bank writer's hook at step `at`. An ASSERT in these lambdas leaves just
        // the lambda, not the test, so the checks after the import still run.
        std::function<void()> disturb;
        std::function<void()> repair;
        bool hiddenLeftovers; // temporaries on a volume that went away cannot be removed
    };
    const Case cases[] = {
        { "pedal pulled out after the loop was written", BankWriter::Step::RecordStaged,
            [&] { ASSERT_TRUE(QDir().rename(vol.root(), moved)); },
            [&] { ASSERT_TRUE(QDir().rename(moved, vol.root())); }, true },
        { "pedal pulled out before the renames", BankWriter::Step::Synced,
            [&] { ASSERT_TRUE(QDir().rename(vol.root(), moved)); },
            [&] { ASSERT_TRUE(QDir().rename(moved, vol.root())); }, true },
        { "bank folder replaced by a file", BankWriter::Step::Prepared,
            [&] {
                // With a plain file standing at the folder's path, nothing below that path can be
                // created or renamed.
                ASSERT_TRUE(QDir().rename(bank3(), moved));
                ASSERT_TRUE(writeAll(bank3(), "not a folder"));
            },
            [&] {
                ASSERT_TRUE(QFile::remove(bank3()));
                ASSERT_TRUE(QDir().rename(moved, bank3()));
            },
            true },
        // The loop cannot be renamed into place after record and block map were: both are put
        // back as they were.
        { "loop cannot go in place", BankWriter::Step::BlockMapInPlace,
            [&] {
                ASSERT_TRUE(QFile::rename(loop, parked));
                // A file cannot be renamed over a folder. The subfolder also makes it non-empty,
                // so it cannot be cleared away by a simple rmdir.
                ASSERT_TRUE(QDir().mkpath(loop + QStringLiteral("/busy")));
            },
            [&] {
                ASSERT_TRUE(QDir(loop).removeRecursively());
                ASSERT_TRUE(QFile::rename(parked, loop));
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = vol.snapshot();
        events.clear();
        dialogs.alerts.clear();
        // Set again for each case, since the lambda refers to the current `c`.
        transfer->setBankWriterHook([&](BankWriter::Step s) {
            if (s == c.at)
                c.disturb();
        });
        ASSERT_TRUE(importInto(QStringLiteral("BANK3"), source));
        EXPECT_EQ(dialogs.texts(), QStringList { QStringLiteral("Failed to Import audio file. Please try again.") });
        EXPECT_FALSE(events.contains(QStringLiteral("rescan")));
        // The volume has to be back at its path before the second snapshot, or there would be
        // nothing to compare.
        c.repair();
        auto after = vol.snapshot();
        // Where the volume was gone, the writer could not tidy up, so the test removes the
        // temporaries itself. In the last case nothing is removed here, so one left behind shows
        // as an extra key below.
        if (c.hiddenLeftovers) {
            for (const QString& h : hiddenEntries(bank3()))
                QFile::remove(bank3() + QLatin1Char('/') + h);
            // So is the bank's lock file, which no process holds any more.
            QFile::remove(vol.root() + QStringLiteral("/.BANK3.lock"));
            after = vol.snapshot();
        }
        EXPECT_EQ(after.keys(), before.keys());
        for (const QString& name :
            { QStringLiteral("LOOPER.WAV"), QStringLiteral("BANK3.INF"), QStringLiteral("SYS.SYS") }) {
            const QString p = bank3() + QLatin1Char('/') + name;
            EXPECT_EQ(after.value(p).left(20), before.value(p).left(20)) << name.toStdString();
        }
    }
    // The hook refers to locals of this test, while the transfer belongs to the fixture and
    // outlives them.
    transfer->setBankWriterHook({});
}

TEST_F(TrackTransferTest, FullVolumeOrNewBankFolder)
{
    const QString source = files.filePath(QStringLiteral("Tiny.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 0.1));

    // Too little room: checked before anything is written, a missing bank folder is not made.
    ASSERT_TRUE(QDir(vol.bank(QStringLiteral("BANK10"))).removeRecursively());
    // `banks` still lists BANK10 from the scan in SetUp, so its row can be selected although the
    // folder is gone.
    const auto before = vol.snapshot();
    // Exactly the size of the new loop: no room for the record, the block map and the margin.
    transfer->setFreeSpaceQuery([](const QString&) { return qint64 { 4410 * 4 + 44 }; });
    // The query offers 17684 bytes: 4410 frames of 4 bytes and the header. The unchanged snapshot
    // also shows that the missing folder was not created.
    ASSERT_TRUE(importInto(QStringLiteral("BANK10"), source));
    EXPECT_EQ(dialogs.texts(), QStringList { QStringLiteral("Failed to Import audio file. Please try again.") });
    EXPECT_EQ(vol.snapshot(), before);

    // Enough room: the folder is made and the bank written.
    events.clear();
    dialogs.alerts.clear();
    transfer->setFreeSpaceQuery([](const QString&) { return qint64 { 1 } << 30; });
    ASSERT_TRUE(importInto(QStringLiteral("BANK10"), source));
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    // The source is in the pedal's own layout, so it arrives as a direct copy and the whole file
    // can be compared.
    EXPECT_EQ(readAll(vol.loopPath(QStringLiteral("BANK10"))), readAll(source));
    EXPECT_EQ(vol.record(QStringLiteral("BANK10")),
        TrackRecord::forImport(rowOf(QStringLiteral("BANK10")), 4410 * 4, QStringLiteral("Tiny")).toBytes());
}

TEST_F(TrackTransferTest, LeftoversOfInterruptedImportsAreSweptBeforeTheSpaceIsCounted)
{
    // Temporaries of any age in this bank and another one, as a pull mid-import leaves them.
    const QString old = bank3() + QStringLiteral("/.LOOPER.WAV.Ab12Cd");
    const QString young = bank3() + QStringLiteral("/.SYS.SYS.Zz99Yy");
    const QString elsewhere = vol.bank(QStringLiteral("BANK0")) + QStringLiteral("/.LOOPER.WAV.Qq11Rr");
    // Hidden as well, but not named like one of the bank's temporaries, so the sweep must leave it
    // alone.
    const QString other = bank3() + QStringLiteral("/.notes");
    // A leftover of a bank whose writer is alive (it holds the lock) stays.
    const QString live = vol.bank(QStringLiteral("BANK10")) + QStringLiteral("/.LOOPER.WAV.Live01");
    for (const QString& p : { old, young, elsewhere, other, live })
        ASSERT_TRUE(writeAll(p, QByteArray(40000, 'x')));
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Makes one leftover an hour old while the others are new; all are to go, so age cannot be
        // what decides.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    // Plays the other writer. It holds the lock of BANK10 alone, which protects the leftover there
    // but does not stop the import into BANK3.
    BankLock writer(vol.root(), QStringLiteral("BANK10"));
    ASSERT_TRUE(writer.acquire(0));

    const QString source = files.filePath(QStringLiteral("x.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 0.1));
    // The free space counts only what is left once the leftovers are gone.
    transfer->setFreeSpaceQuery([&](const QString&) {
        // QFileInfo gives size 0 for a file that is gone, so the answer grows as leftovers are
        // removed: 614400 less 120000 is 494400 with all three present, and the full 614400 after
        // the sweep. The live one is not counted, since it stays.
        qint64 leftovers = 0;
        for (const QString& p : { old, young, elsewhere })
            leftovers += QFileInfo(p).size();
        return 600 * 1024 - leftovers;
    });
    ASSERT_TRUE(importInto(QStringLiteral("BANK3"), source));
    EXPECT_TRUE(dialogs.alerts.isEmpty()) << dialogs.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QFile::exists(young));
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(live));

    // A scan (at connection, or brumoctl list) sweeps as well, once the writer is gone.
    writer.release();
    // Called for its side effect. Only the lock has changed since the import, so it was the lock
    // that kept the file before.
    BankScan::scanVolume(vol.root());
    EXPECT_FALSE(QFile::exists(live));
}

TEST_F(TrackTransferTest, ExportCopiesTheLoopAndReplacesOnlyWhenComplete)
{
    const QString source = files.filePath(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 0.5));
    // Imports first, so the bank holds a loop and a track name that the export can be checked
    // against.
    ASSERT_TRUE(importInto(QStringLiteral("BANK3"), source));
    const QByteArray loop = bank3File(QStringLiteral("LOOPER.WAV"));

    // Save panel settings; the track name is proposed.
    events.clear();
    const QString target = files.filePath(QStringLiteral("out/Night Loop.WAV"));
    ASSERT_TRUE(QDir().mkpath(files.filePath(QStringLiteral("out"))));
    ASSERT_TRUE(exportFrom(QStringLiteral("BANK3"), target));
    ASSERT_EQ(dialogs.savePanels.size(), 1);
    const Dialogs::SavePanel& panel = dialogs.savePanels.first();
    // The name comes from the bank's record, without an ending.
    EXPECT_EQ(panel.proposedName, QStringLiteral("Night Loop"));
    EXPECT_EQ(panel.message, QStringLiteral("Choose the path to save the document"));
    ASSERT_EQ(panel.filters.size(), 1);
    EXPECT_EQ(panel.filters[0].name, QStringLiteral("WAV"));
    EXPECT_TRUE(panel.allowsOtherFileTypes);
    EXPECT_TRUE(panel.extensionHidden);
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_EQ(events, (QStringList { QStringLiteral("present"), QStringLiteral("close"), QStringLiteral("ok") }));
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    EXPECT_EQ(readAll(target), loop);
    EXPECT_FALSE(transfer->audioURLPath().has_value());

    // An existing file the user agreed to replace is replaced.
    ASSERT_TRUE(writeAll(target, "older export"));
    events.clear();
    ASSERT_TRUE(exportFrom(QStringLiteral("BANK3"), target));
    EXPECT_EQ(readAll(target), loop);

    // Declined in the panel: untouched.
    ASSERT_TRUE(writeAll(target, "older export"));
    // The answer carries a path although the panel was declined: the refusal has to count, not
    // whether a path is there.
    dialogs.panelAnswers.push_back({ false, target });
    transfer->exportSingle();
    EXPECT_FALSE(transfer->isBusy());
    EXPECT_EQ(readAll(target), "older export");

    // A bank without a loop: said before the save panel, nothing started, the old file whole.
    events.clear();
    const qsizetype panels = dialogs.savePanels.size();
    EXPECT_FALSE(exportFrom(QStringLiteral("BANK10"), target));
    // The export stopped before its panel, so the queued answer was never taken; left in place, it
    // would go to the next export.
    dialogs.panelAnswers.clear();
    EXPECT_EQ(dialogs.texts(), QStringList { TrackTransfer::kNothingToExportMessage });
    EXPECT_EQ(dialogs.alerts.first().detailText, TrackTransfer::emptyBankCause(QStringLiteral("BANK10")));
    EXPECT_EQ(dialogs.savePanels.size(), panels);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(readAll(target), "older export");
    // A target that cannot be written: a message, the old file whole.
    dialogs.alerts.clear();
    events.clear();
    // The parent folders do not exist, and the export is expected to fail rather than create them.
    ASSERT_TRUE(exportFrom(QStringLiteral("BANK3"), files.filePath(QStringLiteral("no/such/folder/x.WAV"))));
    EXPECT_EQ(dialogs.texts(), QStringList { QStringLiteral("Failed to Export audio file. Please try again.") });
    // The listing includes hidden files, so it also shows that none of the exports above left a
    // temporary beside its target.
    EXPECT_EQ(QDir(files.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("Night Loop.WAV") });
}

TEST_F(TrackTransferTest, OneTransferAtATimeAndTheWindowStaysResponsive)
{
    const QString source = files.filePath(QStringLiteral("Slow.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, testsupport::sine(440, 0.5, 48000, 0.5)));
    // The work is held at the bank write while the main thread goes on.
    QSemaphore reached;
    // The hook releases `reached` to say that the work has arrived at the bank write, then stays
    // in `go` until the test lets it continue.
    QSemaphore go;
    transfer->setBankWriterHook([&](BankWriter::Step s) {
        if (s == BankWriter::Step::Prepared) {
            reached.release();
            go.acquire();
        }
    });
    // importInto would wait for the end of the transfer, which cannot come while the hook holds
    // it, so the steps are done one by one.
    selected = rowOf(QStringLiteral("BANK3"));
    dialogs.panelAnswers.push_back({ true, source });
    answerReplaceFor(QStringLiteral("BANK3"), [this] { transfer->import(); });
    transfer->SpinProgressIndicatorAnimationStop();
    // This blocks the main thread without running events. The work can reach the hook all the same
    // only if it runs on a thread of its own; the limit turns a missing hook call into a failure,
    // not a hang.
    ASSERT_TRUE(reached.tryAcquire(1, 5000));
    QCoreApplication::processEvents(); // the event loop is not blocked by the work

    // A second import or export while the first runs is not started, and says why.
    dialogs.panelAnswers.push_back({ true, source });
    transfer->import();
    transfer->exportSingle();
    // The one panel is that of the first import: the busy check comes before the panel, so the
    // answer queued above stays unused and is cleared below.
    EXPECT_EQ(dialogs.openPanels.size(), 1);
    EXPECT_TRUE(dialogs.savePanels.isEmpty());
    EXPECT_TRUE(transfer->isBusy());
    EXPECT_EQ(dialogs.texts(), (QStringList { TrackTransfer::kBusyMessage, TrackTransfer::kBusyMessage }));
    dialogs.alerts.clear();
    dialogs.panelAnswers.clear();

    go.release();
    ASSERT_TRUE(waitUntil([this] { return !transfer->isBusy(); }));
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    // Progress came in steps, ending at 100.
    EXPECT_GE(percents.size(), 2);
    // Equal steps may follow each other, but the bar may not run backwards.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.last(), 100);
    // The hook refers to the two semaphores, which go out of scope with this test, while the
    // transfer lives on until the fixture is torn down.
    transfer->setBankWriterHook({});
}

TEST_F(TrackTransferTest, RescanFallsBackToTheNotification)
{
    TrackTransfer::Table t = table();
    // An empty function is how a table says that it cannot rescan by itself.
    t.rescan = nullptr;
    // A second transfer beside the fixture's own, which stays idle. Its signals are not connected
    // to `events`, so importInto cannot follow it and the spies do the watching.
    TrackTransfer viaCenter(state, dialogs, &center, t);
    QSignalSpy posted(&center, &NotificationCenter::getModleNotification);
    QSignalSpy finished(&viaCenter, &TrackTransfer::finished);
    const QString source = files.filePath(QStringLiteral("y.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 0.1));
    selected = rowOf(QStringLiteral("BANK0"));
    dialogs.panelAnswers.push_back({ true, source });
    answerReplaceFor(QStringLiteral("BANK0"), [&] { viaCenter.import(); });
    viaCenter.SpinProgressIndicatorAnimationStop();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    // Exactly one: the notification takes the place of the rescan callback and is not repeated for
    // the same import.
    EXPECT_EQ(posted.size(), 1);
}

} // namespace
