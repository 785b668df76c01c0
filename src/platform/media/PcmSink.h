#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// One stream of interleaved 32-bit float frames to the sound server, fed from the main thread.
// PcmDecoder decodes the file and PcmAudioOutput keeps the clock; a sink only carries samples
// to the server and says how much of them has been heard.
class PcmSink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PcmSink() override = default;

    // Opens the stream, running, with room for about bufferMs of sound. False, with the reason
    // in *why, when the server cannot be reached or cannot play this format.
    virtual bool start(int sampleRate, int channels, int bufferMs, QString* why) = 0;
    // Closes the stream; sound stops at once. The sink may be deleted only later, from the
    // event loop (deleteLater).
    virtual void stop() = 0;

    // The room the server gave the stream, and how much of it is free now, in bytes.
    virtual qint64 bufferBytes() const = 0;
    virtual qint64 bytesFree() const = 0;
    // Takes up to `bytes` (whole frames); returns how many it took.
    virtual qint64 write(const char* data, qint64 bytes) = 0;

    // Microseconds of the stream heard so far, padding included. Once the stream has failed it
    // keeps the last value it knew.
    virtual qint64 playedUSecs() const = 0;

    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual bool suspended() const = 0;

    // 0 is silence, 1 the samples as written; in between the sound settings' scale (cubic in
    // amplitude), so that the server lists the stream at that fraction.
    virtual void setVolume(float fraction) = 0;
    // Silent while muted; the volume is kept.
    virtual void setMuted(bool muted) = 0;

signals:
    // The stream ended under the sink: the server went away or dropped it.
    void failed(const QString& reason);
    // Someone else (the sound settings) changed the stream's volume or mute on the server;
    // the sink has taken them over. Never for the sink's own setVolume() and setMuted().
    void mixerChanged(float fraction, bool muted);
};

using PcmSinkFactory = std::function<std::unique_ptr<PcmSink>()>;
