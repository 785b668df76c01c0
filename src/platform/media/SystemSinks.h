#pragma once

#include "PcmSink.h"

#include <QString>
#include <memory>

class PulseConnector;

// Which sink the program's sound goes through. A stream of our own on the PulseAudio protocol
// where such a server answers (PulseAudio, or PipeWire's pipewire-pulse: every current Linux
// desktop), so that the sound settings list it as "Brumo"; elsewhere a Qt Multimedia
// QAudioSink, which is portable but names its stream after Qt.
//
// Called on the main thread. No answer here ever waits long on a stuck sound server: the
// connection and the question for its default sink are each given up after 2 s, and a server
// that has not answered by then is taken as absent. One connection to the server, owned here
// and shared with the factory's sinks, serves every stream they play; the next stream makes it
// again when it has been lost, and a stream whose server does not answer fails with the
// reason, so the next one asks again.
class SystemSinks {
public:
    SystemSinks();

    // Whether a sound server with an output device can be reached, or else Qt Multimedia sees
    // an output device.
    bool available();
    // For each stream: the PulseAudio-protocol sink when such a server answers then, else Qt
    // Multimedia's. Connects at once, so that the first loop the user starts does not wait for
    // it. Never null: where there is no device at all, the sinks it makes fail to start, with
    // the reason.
    PcmSinkFactory factory();
    // The sound server's client library and its version ("libpulse 16.1.0"); empty where
    // playback goes through Qt Multimedia alone.
    static QString soundServerLibrary();

private:
    std::shared_ptr<PulseConnector> m_pulse; // null where the program is built without libpulse
};
