/*
 * Plays generated WAV files through PcmAudioOutput and checks the signals, positions and server
 * state that come back. The fixture turns its parameter into a sink factory, and the outputs the
 * tests build from that factory create their streams with it. The decoder test bypasses output and
 * sink and compares raw samples, while the PulseSinkStream tests look at the stream from outside,
 * through PrivatePulse and pactl. Results arrive asynchronously, so a test connects its recorders
 * first, then loads and plays, and polls with testsupport::waitUntil until the expected effect
 * shows.
 */
#include "platform/media/PcmAudioOutput.h"

#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/LoopPlayer.h"
#include "formats/SoundFile.h"
#include "platform/NotificationCenter.h"
#include "platform/media/PcmDecoder.h"
#include "platform/media/PulseConnection.h"
#include "platform/media/PulsePcmSink.h"
#include "platform/media/QtPcmSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

// These tests play through the audio server, once through each sink. A developer without a
// server gets them skipped; CI (test.sh starts a PulseAudio null sink and sets
// BRUMO_REQUIRE_AUDIO=1) must run them.
namespace {

enum class Sink { PulseAudio, QtMultimedia };

// The result becomes the last part of the test name, as in
// Sinks/PcmAudioOutputTest.UnplayableItemsFailWithoutSound/PulseAudio. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ from each other.
std::string sinkName(const ::testing::TestParamInfo<Sink>& info)
{
    return info.param == Sink::PulseAudio ? "PulseAudio" : "QtMultimedia";
}

// FAIL and GTEST_SKIP return from this function only, not from the caller. Each caller therefore
// has to check IsSkipped() and HasFatalFailure() itself before going on.
void requireAudioServer()
{
    if (PcmAudioOutput::outputDeviceAvailable())
        return;
    // Only the exact value "1" turns the skip into a failure; an unset variable or another value
    // still skips.
    if (qEnvironmentVariable("BRUMO_REQUIRE_AUDIO") == QLatin1String("1"))
        FAIL() << "no audio server reachable, but BRUMO_REQUIRE_AUDIO=1 (scripts/start-pulse.sh starts one)";
    GTEST_SKIP() << "no audio server reachable; scripts/start-pulse.sh starts a silent one";
}

class PcmAudioOutputTest : public ::testing::TestWithParam<Sink> {
protected:
    void SetUp() override
    {
        requireAudioServer();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == Sink::PulseAudio) {
            QString why;
            auto connector = std::make_shared<PulseConnector>();
            // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test
            // meets an empty factory.
            ASSERT_TRUE(connector->connect(&why)) << why.toStdString();
            sinks = PulsePcmSink::factory(connector);
        } else {
            sinks = QtPcmSink::factory();
        }
    }

    // Each call builds a fresh output on the same factory. The test body owns it, so it is gone
    // before the fixture's dir and sinks are.
    std::unique_ptr<PcmAudioOutput> output() { return std::make_unique<PcmAudioOutput>(sinks); }

    // Uses EXPECT because ASSERT can only return from a void function. A failed write is thus
    // recorded, but the path is still returned and the test runs on.
    QString loop(const char* name, double seconds)
    {
        QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(testsupport::writePedalWav(path, seconds));
        return path;
    }

    // Everything the output tells, in order.
    struct Recorder {
        // Play adds 1.0 and a stop of any tested kind (pause, end or failure) adds 0.0, so the
        // list reads as the history of starts and stops.
        QList<double> rates;
        QList<double> reports;
        int ends = 0;
        QStringList failures;
        int firstBuffers = 0;
        // The lambdas hold this and no context object, so the connections last as long as out
        // does. A Recorder must stay at its address once attached. Attach before load(), or early
        // signals are missed.
        void attach(PcmAudioOutput& out)
        {
            QObject::connect(&out, &AudioOutput::rateChanged, [this](double r) { rates.append(r); });
            QObject::connect(&out, &AudioOutput::periodicPosition, [this](double s) { reports.append(s); });
            QObject::connect(&out, &AudioOutput::endOfItem, [this] { ++ends; });
            QObject::connect(&out, &AudioOutput::itemFailed, [this](const QString& why) { failures.append(why); });
            QObject::connect(&out, &PcmAudioOutput::firstBufferHandedOver, [this] { ++firstBuffers; });
        }
    };

    // Removes its files when destroyed. As a fixture member it outlasts the outputs local to a
    // test body, so a file is not taken away under a running decoder.
    QTemporaryDir dir;
    PcmSinkFactory sinks;
};

TEST_P(PcmAudioOutputTest, LoopPlayerPlaysAPedalLoopToItsEnd)
{
    // 2.5 s ends between two whole seconds, which keeps the last periodic report (2 s) apart from
    // the end.
    const QUrl url = QUrl::fromLocalFile(loop("LOOPER.WAV", 2.5));
    NotificationCenter center;
    LoopPlayer player(&center, [this]() -> std::unique_ptr<AudioOutput> { return output(); });
    QStringList reports;
    QList<double> progress;
    QList<double> durations;
    // Progress and duration are read inside the notification, because the player has already let
    // go of its output by the time the wait below returns.
    QObject::connect(&center, &NotificationCenter::audioPlayProgress, [&](const QString& object) {
        reports.append(object);
        progress.append(player.progress());
        durations.append(player.duration());
    });

    player.initWithURL(url);
    player.play();
    EXPECT_EQ(player.state(), LoopPlayer::Playing);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.contains("YES"); }, 10000))
        << reports.join(',').toStdString();

    // Seconds 1 and 2 give a "NO" each and the end gives the "YES".
    ASSERT_EQ(reports, (QStringList { "NO", "NO", "YES" }));
    // One report per whole second heard, never before that second.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(durations[k], 2.5);
        // Progress is a fraction of the duration, so times 2.5 it is seconds: for k = 0 it must
        // lie from 0.4 up to 0.8, which is second 1 up to 2. The 1e-9 allows for rounding in the
        // division and multiplication.
        EXPECT_GE(progress[k] * 2.5, k + 1 - 1e-9);
        EXPECT_LT(progress[k] * 2.5, k + 2);
    }
    EXPECT_EQ(player.state(), LoopPlayer::Stopped);
    EXPECT_EQ(player.player(), nullptr);
}

TEST_P(PcmAudioOutputTest, PausesSeeksAndEndsAtExactPositions)
{
    auto owned = output();
    PcmAudioOutput& out = *owned;
    Recorder rec;
    rec.attach(out);
    out.load(QUrl::fromLocalFile(loop("three.wav", 3.0)));
    // load() returns before the file has been opened, and until then the duration is NaN. NaN
    // compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(out.duration()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !std::isnan(out.duration()); }));
    EXPECT_DOUBLE_EQ(out.duration(), 3.0);
    out.setVolume(50.0f);

    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rec.reports.isEmpty(); }, 5000));
    out.pause();
    const double held = out.position();
    ASSERT_EQ(rec.reports.size(), 1);
    EXPECT_GE(rec.reports[0], 1.0);
    EXPECT_LT(rec.reports[0], 2.0);
    EXPECT_GE(held, rec.reports[0]);
    // The condition is never true, so this just runs for 300 ms. Position and report count must
    // come out of it unchanged, to the last bit.
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(out.position(), held);
    EXPECT_EQ(rec.reports.size(), 1);

    bool seekDone = false;
    bool seekFinished = false;
    // The callback writes to locals by reference, so the test must not return while the seek is
    // pending, except on a failed assertion.
    out.seek(1.5, [&](bool finished) {
        seekDone = true;
        seekFinished = finished;
    });
    EXPECT_FALSE(seekDone); // never from inside seek()
    ASSERT_TRUE(testsupport::waitUntil([&] { return seekDone; }));
    EXPECT_TRUE(seekFinished);
    EXPECT_DOUBLE_EQ(out.position(), 1.5);
    // Seeking while paused moves the position but does not start the sound.
    EXPECT_EQ(out.rate(), 0.0);

    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.ends > 0; }, 5000));
    EXPECT_EQ(rec.ends, 1);
    EXPECT_DOUBLE_EQ(out.position(), 3.0);
    // Play, pause, play, end. The seek in between adds no entry.
    EXPECT_EQ(rec.rates, (QList<double> { 1.0, 0.0, 1.0, 0.0 }));
    // The second run goes from 1.5 to 3.0 and passes only second 2. Reaching 3.0 is told as the
    // end, not as another report.
    ASSERT_EQ(rec.reports.size(), 2);
    EXPECT_GE(rec.reports[1], 2.0);
    EXPECT_LT(rec.reports[1], 3.0);
    // One for each play(): the seek discards what was buffered, so the second run starts with a
    // first buffer of its own.
    EXPECT_EQ(rec.firstBuffers, 2);
    EXPECT_TRUE(rec.failures.isEmpty());
}

TEST_P(PcmAudioOutputTest, FileVanishingMidPlayEndsTheItemWithoutHanging)
{
    // Long enough that much of the file is still unread at 0.2 s, although the decoder reads ahead
    // of the sound.
    const QString path = loop("vanish.wav", 6.0);
    auto out = output();
    Recorder rec;
    rec.attach(*out);
    out->load(QUrl::fromLocalFile(path));
    out->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->position() >= 0.2; }, 5000));

    // What a removed pedal leaves behind: the data under the open file is gone.
    ASSERT_TRUE(QFile::resize(path, 44));

    ASSERT_TRUE(testsupport::waitUntil([&] { return !rec.failures.isEmpty(); }, 5000));
    // Sound cut short counts as a failure, not as an end, and the position stays where it was
    // instead of going to 0 or 6.0.
    EXPECT_EQ(rec.ends, 0);
    EXPECT_EQ(out->rate(), 0.0);
    EXPECT_EQ(rec.rates, (QList<double> { 1.0, 0.0 }));
    EXPECT_GE(out->position(), 0.2);
    EXPECT_LT(out->position(), 6.0);

    // It stays usable: playing again fails again, and it goes away cleanly.
    out->play();
    // Nothing is waited for after play(), so this second failure has to be signalled from inside
    // the call.
    EXPECT_EQ(rec.failures.size(), 2);
    EXPECT_EQ(out->rate(), 0.0);
    out.reset();
}

TEST_P(PcmAudioOutputTest, UnplayableItemsFailWithoutSound)
{
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("junk.wav"), QByteArray(4000, 'x')));
    // Three ways to fail: a file that is no sound file, a path that does not exist, and a URL that
    // is not local.
    const QList<QUrl> urls = {
        QUrl::fromLocalFile(dir.filePath("junk.wav")),
        QUrl::fromLocalFile(dir.filePath("missing/LOOPER.WAV")),
        QUrl(QStringLiteral("http://example.invalid/LOOPER.WAV")),
    };
    for (const QUrl& url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        // A new output and recorder for each URL, so that the counts start from zero.
        auto owned = output();
        PcmAudioOutput& out = *owned;
        Recorder rec;
        rec.attach(out);
        out.load(url);
        out.play();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !rec.failures.isEmpty(); }));
        EXPECT_EQ(out.rate(), 0.0);
        // play() is accepted before the failure is known, so listeners hear 1.0 first and must
        // then be told 0.0.
        EXPECT_EQ(rec.rates, (QList<double> { 1.0, 0.0 }));
        EXPECT_TRUE(std::isnan(out.duration()));
        EXPECT_EQ(rec.firstBuffers, 0);
    }
}

// The real sink of the test's kind, which the test can make the server "drop": what a sound
// server that restarts or dies does to a running stream.
class DroppableSink : public PcmSink {
public:
    explicit DroppableSink(std::unique_ptr<PcmSink> inner)
        : m_inner(std::move(inner))
    {
        // Passes on real failures of the wrapped sink as well, so the output hears of both kinds
        // through this object.
        connect(m_inner.get(), &PcmSink::failed, this, &PcmSink::failed);
    }
    bool start(int rate, int channels, int ms, QString* why) override
    {
        return m_inner->start(rate, channels, ms, why);
    }
    void stop() override { m_inner->stop(); }
    qint64 bufferBytes() const override { return m_inner->bufferBytes(); }
    qint64 bytesFree() const override { return m_inner->bytesFree(); }
    qint64 write(const char* data, qint64 bytes) override { return m_inner->write(data, bytes); }
    qint64 playedUSecs() const override { return m_inner->playedUSecs(); }
    void suspend() override { m_inner->suspend(); }
    void resume() override { m_inner->resume(); }
    bool suspended() const override { return m_inner->suspended(); }
    void setVolume(float fraction) override { m_inner->setVolume(fraction); }
    void setMuted(bool muted) override { m_inner->setMuted(muted); }
    // Stops the inner stream before emitting, so whoever handles failed finds the sink already
    // silent, as after a real loss.
    void drop()
    {
        m_inner->playedUSecs(); // the last position the server told
        m_inner->stop();
        emit failed(QStringLiteral("dropped by the server"));
    }

private:
    std::unique_ptr<PcmSink> m_inner;
};

TEST_P(PcmAudioOutputTest, AStreamLostMidPlayHoldsThePositionAndPlayGoesOnFromThere)
{
    // The output owns the sinks and may destroy them at any point. A QPointer then turns null,
    // while the list's size still tells how many streams were opened.
    QList<QPointer<DroppableSink>> made;
    // Wraps a real sink from the fixture's factory. The pointer is noted before the return, which
    // hands the ownership to the output.
    PcmAudioOutput out([&]() -> std::unique_ptr<PcmSink> {
        auto sink = std::make_unique<DroppableSink>(sinks());
        made.append(sink.get());
        return sink;
    });
    Recorder rec;
    rec.attach(out);
    out.load(QUrl::fromLocalFile(loop("dropped.wav", 3.0)));
    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rec.reports.isEmpty(); }, 5000));
    ASSERT_EQ(made.size(), 1);
    ASSERT_TRUE(made[0]);
    made[0]->drop();

    ASSERT_TRUE(testsupport::waitUntil([&] { return !rec.failures.isEmpty(); }));
    EXPECT_EQ(rec.failures, QStringList { "dropped by the server" });
    EXPECT_EQ(out.rate(), 0.0);
    const double held = out.position();
    // The drop comes right after the report for second 1, so the held position lies between 1 and
    // 2.
    EXPECT_GE(held, 1.0);
    EXPECT_LT(held, 2.0);
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(out.position(), held);

    // The file is still good: a new stream takes over where the sound stopped.
    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.ends > 0; }, 5000));
    // The second play() asks the factory for another sink instead of restarting the lost one.
    EXPECT_EQ(made.size(), 2);
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.failures.size(), 1);
    EXPECT_DOUBLE_EQ(out.position(), 3.0);
    EXPECT_EQ(rec.rates, (QList<double> { 1.0, 0.0, 1.0, 0.0 }));
    // Second 1 came from the first stream and second 2 from the new one; second 1 is not reported
    // again.
    ASSERT_EQ(rec.reports.size(), 2);
    EXPECT_GE(rec.reports[1], 2.0);
    EXPECT_LT(rec.reports[1], 3.0);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PcmAudioOutputTest, ::testing::Values(Sink::PulseAudio, Sink::QtMultimedia), sinkName);

// The decoder needs no sound server. Every sample comes out of its ring once and in order,
// across the ring's wrap, from exactly where a seek landed, and the end is told only once the
// last sample has been taken.
TEST(PcmDecoder, HandsOverEverySampleInOrderFromWhereItWasSought)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ring.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(path, 2.5));
    std::vector<float> file;
    {
        // Zeroed because libsndfile wants the format field to be 0 when it opens a file for
        // reading.
        SF_INFO info {};
        SoundFile sound = SoundFile::openRead(path, info);
        ASSERT_TRUE(sound);
        ASSERT_EQ(info.channels, 1);
        // Frames and samples are the same number here, since the file was just checked to be mono.
        file.resize(static_cast<size_t>(info.frames));
        ASSERT_EQ(sf_readf_float(sound.get(), file.data(), info.frames), info.frames);
    }

    QObject receiver;
    int opens = 0;
    QList<std::pair<quint64, qint64>> landed;
    // Declared after everything its callbacks capture, so it is destroyed first and cannot call
    // into dead locals.
    PcmDecoder decoder(path, PcmAudioOutput::kSinkBufferMs, &receiver,
        PcmDecoder::Events {
            [&](qint64 frames, int rate, int channels) {
                ++opens;
                EXPECT_EQ(frames, static_cast<qint64>(file.size()));
                EXPECT_EQ(rate, 44100);
                EXPECT_EQ(channels, 1);
            },
            [](const QString& why) { ADD_FAILURE() << why.toStdString(); },
            [&](quint64 generation, qint64 frame) {
                landed.append({ generation, frame });
            },
        });

    // Takes in pieces that do not divide the ring, until the decoder says the file has ended.
    auto takeToTheEnd = [&] {
        // Collects what is left from the current position. A take may return fewer samples than
        // asked, even none while the decoder catches up, so only the first taken.samples of piece
        // count. They are appended before drained is looked at, which keeps the final piece.
        std::vector<float> got;
        std::vector<float> piece(1000);
        const bool ended = testsupport::waitUntil(
            [&] {
                const PcmDecoder::Taken taken = decoder.take(piece.data(), piece.size());
                got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken.samples));
                EXPECT_FALSE(taken.failed) << taken.failure.toStdString();
                return taken.drained;
            },
            10000);
        EXPECT_TRUE(ended);
        return got;
    };

    // 0.5 s at 44100 Hz is frame 22050. The returned generation comes back with the landing, which
    // ties the landing to this seek.
    const quint64 early = decoder.seek(0.5); // before the file is open
    ASSERT_TRUE(testsupport::waitUntil([&] { return !landed.isEmpty(); }));
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(landed, (QList<std::pair<quint64, qint64>> { { early, 22050 } }));
    EXPECT_TRUE(takeToTheEnd() == std::vector<float>(file.begin() + 22050, file.end()));

    // Goes back after the end was reached, so the decoder has to start reading again. 0.25 s is
    // frame 11025, and opens staying at 1 shows that the file was not opened anew.
    const quint64 back = decoder.seek(0.25);
    ASSERT_TRUE(testsupport::waitUntil([&] { return landed.size() == 2; }));
    EXPECT_EQ(landed.back(), std::make_pair(back, qint64 { 11025 }));
    EXPECT_TRUE(takeToTheEnd() == std::vector<float>(file.begin() + 11025, file.end()));
    EXPECT_EQ(opens, 1);
}

TEST(PulseSinkStream, IsListedAsBrumoWithTheVolumeAndPauseOfThePlayer)
{
    requireAudioServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("named.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(path, 6.0));
    QString why;
    auto connector = std::make_shared<PulseConnector>();
    ASSERT_TRUE(connector->connect(&why)) << why.toStdString();
    PcmAudioOutput out(PulsePcmSink::factory(connector));
    // Set before there is a stream, so the stream has to start out at this volume.
    out.setVolume(50.0f); // the sound settings' 50 %
    out.load(QUrl::fromLocalFile(path));
    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out.position() > 0.1; }, 5000));

    QStringList streams = PrivatePulse::ourStreams();
    ASSERT_EQ(streams.size(), 1) << streams.join('\n').toStdString();
    // Refers into streams, which the polling below reassigns, so it must not be used after the
    // percent check.
    const QString& stream = streams.first();
    for (const char* property :
        { "application.name = \"Brumo\"", "media.name = \"Brumo\"", "application.id = \"com.varnok.Brumo\"",
            "application.icon_name = \"com.varnok.Brumo\"", "media.role = \"music\"" }) {
        EXPECT_TRUE(stream.contains(QLatin1String(property))) << property << "\n" << stream.toStdString();
    }
    EXPECT_EQ(PrivatePulse::percent(stream), 50);

    // The slider is heard at once: it is the stream's own volume on the server.
    out.setVolume(25.0f);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            streams = PrivatePulse::ourStreams();
            return streams.size() == 1 && PrivatePulse::percent(streams.first()) == 25;
        },
        3000))
        << streams.join('\n').toStdString();

    // Corked is PulseAudio's word for paused: the stream stays on the list but plays nothing.
    out.pause();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            streams = PrivatePulse::ourStreams();
            return streams.size() == 1 && streams.first().contains(QStringLiteral("Corked: yes"));
        },
        3000))
        << streams.join('\n').toStdString();

    // Unloading takes the stream off the server's list.
    out.unload();
    EXPECT_TRUE(testsupport::waitUntil([] { return PrivatePulse::ourStreams().isEmpty(); }, 3000));
}

// The sound settings and the player share the stream's volume and mute: what pactl sets there
// the player takes over and reports, what the player sets pactl sees, and the player's own
// changes are never reported back as the mixer's.
TEST(PulseSinkStream, VolumeAndMuteFollowTheSoundSettingsBothWays)
{
    requireAudioServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mixed.wav"));
    // Long enough for the sound to last through the pactl round trips.
    ASSERT_TRUE(testsupport::writePedalWav(path, 20.0));
    QString why;
    auto connector = std::make_shared<PulseConnector>();
    ASSERT_TRUE(connector->connect(&why)) << why.toStdString();
    PcmAudioOutput out(PulsePcmSink::factory(connector));
    QList<std::pair<float, bool>> mixer;
    // Only changes made by the mixer should land here, so the size of the list doubles as the
    // check for echoes.
    QObject::connect(&out, &AudioOutput::mixerChanged, [&](float volume, bool muted) {
        mixer.append({ volume, muted });
    });
    out.setVolume(50.0f);
    out.load(QUrl::fromLocalFile(path));
    out.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return PrivatePulse::ourStreams().size() == 1; }, 5000));
    // The server's number for this one stream. The pactl helper keeps using it, so the helper
    // works only until the seek below replaces the stream.
    const QString index = PrivatePulse::index(PrivatePulse::ourStreams().first());
    auto pactl = [&](const char* command, const QString& value) {
        const auto r = testsupport::runProcess(QStringLiteral("pactl"), { QLatin1String(command), index, value });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    };

    pactl("set-sink-input-volume", QStringLiteral("30%"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !mixer.isEmpty(); }, 3000));
    // PulseAudio stores volumes in whole steps, 65536 to 100 %. 30 % would be 19660.8 steps, so it
    // comes back slightly off, by less than 0.002.
    EXPECT_NEAR(mixer.last().first, 30.0f, 0.01f);
    EXPECT_FALSE(mixer.last().second);
    EXPECT_NEAR(out.volume(), 30.0f, 0.01f);

    pactl("set-sink-input-mute", QStringLiteral("1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return mixer.size() == 2; }, 3000));
    // A mute from the mixer is one report carrying both values, and the volume stays at 30
    // underneath.
    EXPECT_TRUE(mixer.last().second);
    EXPECT_TRUE(out.muted());
    EXPECT_NEAR(out.volume(), 30.0f, 0.01f);

    // Our own changes reach the server and are not echoed back.
    out.setMuted(false);
    out.setVolume(80.0f);
    QStringList streams;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            streams = PrivatePulse::ourStreams();
            return streams.size() == 1 && PrivatePulse::percent(streams.first()) == 80
                && !PrivatePulse::muted(streams.first());
        },
        3000))
        << streams.join('\n').toStdString();
    pactl("set-sink-input-volume", QStringLiteral("45%")); // a later change of the mixer's still comes
    // This also catches echoes: a report of the player's own unmute or 80 % would already have
    // made the count 3, and the last entry would not be 45.
    ASSERT_TRUE(testsupport::waitUntil([&] { return mixer.size() == 3; }, 3000));
    EXPECT_NEAR(mixer.last().first, 45.0f, 0.01f);
    EXPECT_FALSE(mixer.last().second);

    // A new stream (after a seek) starts at what the mixer left.
    bool sought = false;
    // Stores finished itself, so a seek that was cut off leaves sought false and the wait below
    // fails.
    out.seek(1.0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return sought; }));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            streams = PrivatePulse::ourStreams();
            // A different index proves that the stream is new, and 45 that it took the mixer's
            // value and not the player's earlier 80.
            return streams.size() == 1 && PrivatePulse::index(streams.first()) != index
                && PrivatePulse::percent(streams.first()) == 45;
        },
        3000))
        << streams.join('\n').toStdString();
    // Giving the new stream its volume must not count as a change by the mixer.
    EXPECT_EQ(mixer.size(), 3);
}

} // namespace
