#include "TestSupport.h"
#include "platform/media/PcmAudioOutput.h"
#include "platform/media/PcmSink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Repeat through the real output: its decoder thread, its ring and its feed timer. The sound
// device is the one part that is missing here, so the sink stands in for it: it keeps every
// sample it is given, in order, and plays them out at the stream's rate by the wall clock.
namespace {

constexpr int kRate = 44100;
// Shorter than the decoder's read-ahead: the ring holds several seams at once.
constexpr int kFrames = 8837;

class RecordingSink : public PcmSink {
public:
    explicit RecordingSink(std::shared_ptr<std::vector<float>> record)
        : m_record(std::move(record))
    {
    }
    bool start(int sampleRate, int channels, int bufferMs, QString*) override
    {
        m_rate = sampleRate;
        m_frameBytes = channels * static_cast<qint64>(sizeof(float));
        m_capacity = sampleRate * static_cast<qint64>(bufferMs) / 1000 * m_frameBytes;
        m_clock.start();
        return true;
    }
    void stop() override { m_stopped = true; }
    qint64 bufferBytes() const override { return m_capacity; }
    qint64 bytesFree() const override { return m_capacity - (m_written - playedFrames() * m_frameBytes); }
    qint64 write(const char* data, qint64 bytes) override
    {
        const qint64 take = std::min(bytes, bytesFree()) / m_frameBytes * m_frameBytes;
        const auto* samples = reinterpret_cast<const float*>(data);
        m_record->insert(m_record->end(), samples, samples + take / static_cast<qint64>(sizeof(float)));
        m_written += take;
        return take;
    }
    qint64 playedUSecs() const override { return playedFrames() * 1000000 / m_rate; }
    void suspend() override
    {
        m_heldAt = playedFrames();
        m_suspended = true;
    }
    void resume() override
    {
        m_base = m_heldAt;
        m_clock.restart();
        m_suspended = false;
    }
    bool suspended() const override { return m_suspended; }
    void setVolume(float) override { }
    void setMuted(bool) override { }

private:
    qint64 playedFrames() const
    {
        if (m_stopped || m_suspended)
            return m_heldAt;
        const qint64 byClock = m_base + m_clock.elapsed() * m_rate / 1000;
        return std::min(byClock, m_written / m_frameBytes);
    }

    std::shared_ptr<std::vector<float>> m_record;
    QElapsedTimer m_clock;
    int m_rate = 0;
    qint64 m_frameBytes = 4;
    qint64 m_capacity = 0;
    qint64 m_written = 0;
    qint64 m_base = 0;
    qint64 m_heldAt = 0;
    bool m_suspended = false;
    bool m_stopped = false;
};

class PcmRepeatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        output = std::make_unique<PcmAudioOutput>([this] { return std::make_unique<RecordingSink>(record); });
        QObject::connect(output.get(), &AudioOutput::endOfItem, [this] { ++ends; });
        QObject::connect(output.get(), &AudioOutput::periodicPosition, [this](double s) { reports.append(s); });
    }
    // A ramp of `count` frames, never 0 (unlike the padding): every sample differs from its
    // neighbours, the last (0.9) from the first.
    void makeLoop(int count)
    {
        frames = count;
        const QString path = dir.filePath("LOOPER.WAV");
        expected = testsupport::writeRampLoop(path, count, kRate);
        ASSERT_EQ(expected.size(), static_cast<size_t>(count));
        url = QUrl::fromLocalFile(path);
    }
    // Where the record first differs from the loop played over and over from frame 0.
    qint64 firstBreak(size_t upTo) const
    {
        for (size_t j = 0; j < upTo; ++j)
            if ((*record)[j] != expected[j % static_cast<size_t>(frames)])
                return static_cast<qint64>(j);
        return -1;
    }

    QTemporaryDir dir;
    QUrl url;
    int frames = 0;
    std::vector<float> expected;
    std::shared_ptr<std::vector<float>> record = std::make_shared<std::vector<float>>();
    std::unique_ptr<PcmAudioOutput> output;
    int ends = 0;
    QList<double> reports;
};

TEST_F(PcmRepeatTest, TheSinkIsFedAcrossEverySeamSampleExact)
{
    makeLoop(kFrames);
    output->setLooping(true);
    output->load(url);
    output->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return record->size() >= 6 * kFrames; }, 10000));

    EXPECT_EQ(firstBreak(record->size()), -1) << "of " << record->size() << " samples";
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(output->rate(), 1.0);
    // The position stays within the loop, pass after pass.
    EXPECT_LE(output->position(), output->duration());
    EXPECT_TRUE(reports.isEmpty()); // a 0.2 s loop has no whole second to report
}

TEST_F(PcmRepeatTest, TurnedOffTheSoundEndsAtTheEndOfAPass)
{
    makeLoop(kFrames);
    output->setLooping(true);
    output->load(url);
    output->play();
    // Several seams are in the decoder's ring, and some already in the sink.
    ASSERT_TRUE(testsupport::waitUntil([&] { return record->size() >= 2 * kFrames; }, 10000));
    output->setLooping(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ends == 1; }, 10000));

    // Whole passes, then only the silence that lets the stream play out.
    size_t sound = record->size();
    while (sound > 0 && (*record)[sound - 1] == 0.0f)
        --sound;
    EXPECT_EQ(firstBreak(sound), -1);
    EXPECT_EQ(sound % kFrames, 0u) << sound << " samples of sound";
    EXPECT_GE(sound, 2u * kFrames);
    EXPECT_DOUBLE_EQ(output->position(), output->duration());
    EXPECT_EQ(output->rate(), 0.0);
}

TEST_F(PcmRepeatTest, TurnedOnWhileTheDecoderIsAtTheEndTheSeamIsStillSeamless)
{
    // 1.2 s: after 0.3 s of sound the decoder, a second ahead, has read the file to its end.
    makeLoop(52920);
    output->load(url);
    output->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return output->position() >= 0.3; }, 10000));
    output->setLooping(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return record->size() >= 52920u + 22050u || ends > 0; }, 10000));

    EXPECT_EQ(ends, 0);
    EXPECT_EQ(firstBreak(record->size()), -1) << "of " << record->size() << " samples";
    // One whole second reached, in the first pass; the second pass has not got that far.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_GE(reports[0], 1.0);
    EXPECT_LT(reports[0], 1.2);
}

TEST_F(PcmRepeatTest, TurnedOnOnceTheEndAndItsSilenceAreInTheSinkTheItemEnds)
{
    // The whole loop and the silence behind it fit in the sink's first fill.
    makeLoop(kFrames);
    output->load(url);
    output->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return record->size() > static_cast<size_t>(kFrames); }, 10000));
    output->setLooping(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ends == 1; }, 10000));

    size_t sound = record->size();
    while (sound > 0 && (*record)[sound - 1] == 0.0f)
        --sound;
    EXPECT_EQ(sound, static_cast<size_t>(kFrames)); // no second pass behind the silence
    EXPECT_EQ(firstBreak(sound), -1);
}

} // namespace
