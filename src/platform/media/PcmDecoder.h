#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>

class QObject;

// Decodes one loop of the pedal's volume with libsndfile (opened through SoundFile::openLoop, so
// a link, a FIFO or a second hard link is refused, not played), on a thread of its own, into a ring of interleaved
// 32-bit float samples that the main thread takes from as the sink has room. The thread keeps
// about a second ahead of what has been taken, so that a slow USB read is not heard.
//
// The file is opened and read only on the decoder's thread, so a pedal that disappears
// mid-play cannot stall the main thread. Every member function is called on the thread that
// made the decoder; the events are posted, queued, to `receiver` and run on its thread, never
// from inside a call here. Once the decoder is destroyed no further event is posted, but those
// already on their way still arrive: the receiver tells a stale one apart itself.
//
// Failures, and what they leave:
// - the file cannot be opened, the volume's rules refuse it, or it holds no audio: `failed` is
//   posted and nothing else; take() reports the decoder drained and failed.
// - a read comes back short of the length the file had when opened (the pedal unplugged, the
//   volume unmounted), or a seek fails: what was decoded before stays in the ring, and take()
//   reports the failure once all of it has been taken. A failure is final: seeks still land,
//   but nothing more is read.
// - a read that hangs in the kernel: the destructor waits for it 200 ms at most, then
//   leaves the thread behind. It holds its own share of the decoder's state, closes the file
//   and ends should the read ever return.
class PcmDecoder {
public:
    struct Events {
        // The file is open and its first samples, at least firstReadMs of them, are in the ring.
        std::function<void(qint64 frames, int sampleRate, int channels)> opened;
        // The file cannot be played at all; nothing follows.
        std::function<void(const QString& reason)> failed;
        // The seek that seek() numbered `generation` has landed at `frame` and the samples from
        // there are in the ring. Only the latest seek is sure to be told.
        std::function<void(quint64 generation, qint64 frame)> seekDone;
    };

    // Starts decoding `path` at once. The first read is at least firstReadMs long, so that the
    // first hand-over can fill a sink's whole start-up buffer and start the sound.
    PcmDecoder(const QString& path, int firstReadMs, QObject* receiver, Events events);
    ~PcmDecoder();
    PcmDecoder(const PcmDecoder&) = delete;
    PcmDecoder& operator=(const PcmDecoder&) = delete;

    // Drops what the ring holds and moves reading to `seconds` (finite; limited to the file).
    // A seek asked for before the file is open is carried out as soon as it is. Returns the
    // number seekDone will carry.
    quint64 seek(double seconds);

    // Repeat: at the file's end reading goes on from its first frame, so the ring holds the end
    // of one pass followed at once by the start of the next. Turned off, a next pass that is in
    // the ring but not yet taken is dropped from it, and the file ends after the current pass.
    void setLooping(bool on);

    struct Taken {
        size_t samples = 0;
        // The ring is empty and nothing more will come before a seek: the file has ended, or
        // `failed` with `failure` as the reason.
        bool drained = false;
        bool failed = false;
        QString failure;
    };
    // Moves up to `samples` interleaved samples out of the ring into `out`.
    Taken take(float* out, size_t samples);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
