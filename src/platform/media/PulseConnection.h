#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

// One connection to the sound server on the PulseAudio protocol: libpulse's threaded loop and
// a context that carries the program's name and icon. Every stream of the program
// (PulsePcmSink) is made on it, under its loop's lock.
//
// Nothing here waits long on a stuck server: open() and hasDefaultSink() give up after 2 s.
// The connection also tells a stream when the server changed that stream's sink input (the
// sound settings moved its volume or mute), so that the stream can follow.
class PulseConnection {
public:
    PulseConnection() = default;
    // Stops libpulse's thread first, so no callback runs while the context goes.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects and waits until the server has answered, or says why not in *why.
    bool open(QString* why);
    // Whether the connection is up now; a server that went away leaves it down for good.
    bool ready();
    // Whether the server names a sink to play to.
    bool hasDefaultSink();

    void lock();
    void unlock();
    pa_context* context() const { return m_context; }

    // With the loop locked: `changed` runs (on libpulse's thread, the loop locked) whenever the
    // server reports a change of the sink input `index`, until `owner` is unwatched.
    void watch(quint32 index, const void* owner, std::function<void()> changed);
    void unwatch(const void* owner);

    // A server that does not answer within this long is taken as absent, so the window never
    // hangs on a stuck sound server.
    static constexpr std::chrono::seconds kServerWait { 2 };

    // The names the server lists the program under.
    static constexpr const char* kApplicationName = "Brumo";
    static constexpr const char* kApplicationId = "com.varnok.Brumo";

private:
    struct Watched {
        quint32 index;
        const void* owner;
        std::function<void()> changed;
    };

    // On libpulse's thread, with its loop locked.
    void sinkInputChanged(quint32 index);
    void stateChanged(int state);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::vector<Watched> m_watched; // under the loop's lock
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    int m_state = 0; // pa_context_state_t; PA_CONTEXT_UNCONNECTED
};

// The program's connection to the sound server, kept while it is up and made again once it has
// been lost (the server restarted, or started after us). Owned by whoever makes the sinks
// (SystemSinks) and handed to each of them, so a test makes its own.
class PulseConnector {
public:
    // The connection while it is up, or a new one; null, with the reason in *why, when no
    // server answers within a short wait. Safe from any thread.
    std::shared_ptr<PulseConnection> connect(QString* why);
    // Whether a server answers and has somewhere to play to.
    bool available();

private:
    std::mutex m_mutex;
    std::shared_ptr<PulseConnection> m_current;
};

// Stands for a connection's loop lock for a scope.
class PulseLoopLock {
public:
    explicit PulseLoopLock(PulseConnection& connection)
        : m_connection(connection)
    {
        m_connection.lock();
    }
    ~PulseLoopLock() { m_connection.unlock(); }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    PulseConnection& m_connection;
};
