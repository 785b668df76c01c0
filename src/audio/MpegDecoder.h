#pragma once

#include <QString>
#include <memory>
#include <optional>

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

    // Reads the stream from the start of `fd`, which stays open and the caller's. With
    // `mixToMono`, a stereo stream is mixed down to (L + R) / 2 inside the decoder, before its
    // synthesis, which then runs for one channel only.
    bool open(int fd, QString* error = nullptr, bool mixToMono = false);
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

    // Up to `frames` frames of interleaved float samples; 0 at the end, -1 on a decoding error
    // (error() tells which).
    long read(float* out, long frames);
    QString error() const { return m_error; }

    // The number of frames the stream in `fd` holds, found by walking every frame header from
    // the start (exact, no estimate); none when it cannot be read as MPEG audio.
    static std::optional<qint64> countFrames(int fd);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    int m_rate = 0;
    int m_channels = 0;
    QString m_error;
};
