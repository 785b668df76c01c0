#pragma once

#include "PcmSink.h"

#include <QAudioFormat>
#include <memory>

class QAudioSink;
class QIODevice;

// The portable sink: a Qt Multimedia QAudioSink on the default output device. Used where no
// PulseAudio-compatible server answers (other systems). Qt names the stream after itself, not
// after the program.
class QtPcmSink : public PcmSink {
    Q_OBJECT
public:
    explicit QtPcmSink(QObject* parent = nullptr);
    ~QtPcmSink() override;

    bool start(int sampleRate, int channels, int bufferMs, QString* why) override;
    void stop() override;
    qint64 bufferBytes() const override;
    qint64 bytesFree() const override;
    qint64 write(const char* data, qint64 bytes) override;
    qint64 playedUSecs() const override;
    void suspend() override;
    void resume() override;
    bool suspended() const override;
    void setVolume(float fraction) override;
    void setMuted(bool muted) override;

    // Whether Qt Multimedia sees an output device.
    static bool available();
    static PcmSinkFactory factory();

private:
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_io = nullptr;
    // Qt's sink takes a linear gain: this is the volume on the sound settings' scale.
    float gain() const;

    float m_volume = 1.0f;
    bool m_muted = false;
    mutable qint64 m_lastUSecs = 0;
};
