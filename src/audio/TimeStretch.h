#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// One stage of the streaming conversion: changes the duration of mono audio by a ratio and keeps
// its pitch, through Rubber Band in its offline mode: a study pass over the whole input, block by
// block, then the processing pass, block by block. Two streaming reads of the input, memory flat
// however long it is. The offline mode is chosen over the real-time one for timing: with the
// study pass the engine places transients where the ratio puts them (beats of a stretched loop
// land on the new tempo's grid within a millisecond; in real-time mode they drift by a few).
//
// The output is exactly outputFrames(in, ratio) long, the first frame out the stretched first
// frame in (Rubber Band pads and compensates its delay itself offline); should the engine's tail
// come up a few frames short it is padded with silence, so a loop keeps the length its bars call
// for.
class TimeStretch {
public:
    // Finer: Rubber Band's R3 engine (the better sound); Faster: R2.
    enum class Engine { Finer, Faster };

    // Receives each block of output; false stops the work (process() answers false).
    using Sink = std::function<bool(const float* samples, size_t count)>;

    // `timeRatio`: output duration / input duration (a loop at 100 BPM played at 120 BPM:
    // 100/120). `inputFrames`: the input's exact length. `maxBlock`: the most frames one call
    // is given.
    TimeStretch(int sampleRate, double timeRatio, Engine engine, qint64 inputFrames, size_t maxBlock);
    ~TimeStretch();
    TimeStretch(const TimeStretch&) = delete;
    TimeStretch& operator=(const TimeStretch&) = delete;

    // The study pass: every input frame, in order, before the first process().
    void study(const float* mono, size_t count, bool last);
    // Stretches `count` frames; with `last`, these end the input (count may be 0) and the rest
    // of the output, up to the exact length, goes to the sink. The input given in all must be
    // the `inputFrames` announced.
    bool process(const float* mono, size_t count, bool last, const Sink& sink);

    static qint64 outputFrames(qint64 inputFrames, double timeRatio);

private:
    bool drain(const Sink& sink);
    bool deliver(const float* samples, size_t count, const Sink& sink);

    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    size_t m_maxBlock = 0;
    qint64 m_expectedOutput = 0;
    qint64 m_emitted = 0;
    std::vector<float> m_out;
};
