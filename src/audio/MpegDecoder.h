#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// MPEG audio (MP3, MP2) decoded with libmpg123 to the end of the stream. libsndfile takes the
// length of an MPEG stream from a Xing/Info frame or, without one, estimates it from the first
// frame's bit rate, and stops reading at that estimate: a variable bit rate file without an
// Info frame would be cut short. This decoder never stops early: the stream ends where the
// decoder runs out of frames.
class MpegDecoder {
public:
    MpegDecoder();
    ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    // Reads the stream from the start of `fd`, which stays open and the caller's (read at
    // positions of the decoder's own: the descriptor's offset is neither used nor moved). With
    // `mixToMono`, a stereo stream is mixed down to (L + R) / 2 inside the decoder, before its
    // synthesis, which then runs for one channel only.
    // `samples`: floats of full scale +-1.0, or the pedal's 32-bit integers of full scale
    // +-2^31, which the decoder's synthesis rounds and clips as it goes.
    enum class Samples { Float, Int32 };
    bool open(int fd, QString* error = nullptr, bool mixToMono = false, Samples samples = Samples::Float);
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

    // Up to `frames` frames of interleaved samples, in the kind open() was given (-1 for the
    // other kind); 0 at the end, -1 on a decoding error (error() tells which).
    long read(float* out, long frames);
    long read(std::int32_t* out, long frames);
    QString error() const { return m_error; }
    // The next read() starts at `frame` (libmpg123 decodes the few frames before it again, so
    // that its state there is as if it had decoded from the start). False, with error(), when
    // the stream cannot be sought there.
    bool seek(qint64 frame);

    // The number of frames the stream in `fd` holds, found by walking every frame header from
    // the start (exact, no estimate); none when it cannot be read as MPEG audio.
    static std::optional<qint64> countFrames(int fd);

private:
    static constexpr size_t kSampleBytes = 4;
    long readSamples(void* out, long frames);
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    Samples m_samples = Samples::Float;
    int m_rate = 0;
    int m_channels = 0;
    QString m_error;
};

// One MPEG stream decoded on several threads at once, each decoding a chunk of the stream in
// turn, and handed out in order as one decoder would hand it out: a long MP3 is decoded in a
// fraction of the time on a machine with cores to spare. Each chunk's decoder seeks to the
// chunk's first frame (MpegDecoder::seek), so its frames are those of one decoder from the
// start to within the rounding of single precision (the synthesis filter may start a chunk at
// another phase of its window). Memory: one chunk of samples per thread.
class MpegChunkedDecoder {
public:
    // `totalFrames`: the stream's length (MpegDecoder::countFrames).
    MpegChunkedDecoder(
        int fd, qint64 totalFrames, bool mixToMono, MpegDecoder::Samples samples, int threads, qint64 chunkFrames);
    // Stops the threads, also in the middle of the stream.
    ~MpegChunkedDecoder();
    MpegChunkedDecoder(const MpegChunkedDecoder&) = delete;
    MpegChunkedDecoder& operator=(const MpegChunkedDecoder&) = delete;

    // Opens a decoder for each thread and starts them; false with the reason when one cannot
    // start on the stream.
    bool start(QString* error = nullptr);
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    // As MpegDecoder::read.
    long read(float* out, long frames);
    long read(std::int32_t* out, long frames);
    QString error() const;

private:
    long readSamples(void* out, long frames);
    struct Slot {
        std::vector<std::uint32_t> samples; // floats or integers, as the decoders give them
        qint64 chunk = -1; // the chunk the samples are of, once `ready`
        size_t frames = 0;
        bool ready = false;
        QString error; // the chunk could not be decoded
    };
    void work(size_t index, MpegDecoder& decoder);
    qint64 chunkLength(qint64 chunk) const;

    const int m_fd;
    const qint64 m_total;
    const bool m_mixToMono;
    const MpegDecoder::Samples m_samples;
    const qint64 m_chunkFrames;
    const qint64 m_chunks;
    int m_rate = 0;
    int m_channels = 0;
    std::vector<std::unique_ptr<MpegDecoder>> m_decoders;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_next = 0; // the chunk read() hands out
    size_t m_taken = 0; // frames of it handed out
    bool m_stopped = false;
    QString m_error;
};
