#pragma once

#include "AudioOutput.h"

#include <QTimer>
#include <cmath>
#include <limits>

// The output where no sound output was given: nothing loads, and every load says so through
// itemFailed (on the main thread, after load() returns, as a real output reports it).
class NullAudioOutput : public AudioOutput {
public:
    using AudioOutput::AudioOutput;

    static AudioOutputFactory factory()
    {
        return [] { return std::make_unique<NullAudioOutput>(); };
    }

    void load(const QUrl&) override
    {
        m_loaded = true;
        QTimer::singleShot(0, this, [this] { emit itemFailed(QStringLiteral("no sound output")); });
    }
    void unload() override { m_loaded = false; }
    bool hasItem() const override { return m_loaded; }
    void play() override { }
    void pause() override { }
    double rate() const override { return 0.0; }
    void seek(double, std::function<void(bool)> done) override
    {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
    }
    void setVolume(float volume) override { m_volume = volume; }
    float volume() const override { return m_volume; }
    void setLooping(bool on) override { m_looping = on; }
    bool looping() const override { return m_looping; }
    double position() const override { return 0.0; }
    double duration() const override { return std::numeric_limits<double>::quiet_NaN(); }

private:
    bool m_loaded = false;
    float m_volume = 50.0f;
    bool m_looping = false;
};
