/*
 * Connects the program to the sound server through libpulse's threaded loop and tells the streams
 * when their sink input changes. open() starts the loop's thread, connects and sleeps until
 * stateChanged(), run from libpulse's callback, records a final state. The loop's lock guards the
 * context and the watch list, m_stateMutex only m_state. A state callback takes m_stateMutex with
 * the loop already locked, so the code here lets go of m_stateMutex before it locks the loop.
 * PulseConnector shares one connection among its callers and replaces it once it is no longer
 * ready.
 */
#include "PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace {

// Reads the context's last error, which a later call may replace, so ask with the loop locked and
// right after the failure.
QString pulseError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// Said to the person whose playback stopped: what is missing, and how to get it back.
QString noServer(const QString& refused)
{
    return QStringLiteral("no sound server: the sound server (PulseAudio or PipeWire) is not running (%1); start "
                          "it, or log in to a desktop session again")
        .arg(refused);
}

} // namespace

PulseConnection::~PulseConnection()
{
    // Stopping joins libpulse's thread, so no callback runs while the context goes.
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    // An open() that failed halfway also ends here, so either pointer may be null. The callbacks
    // go before the disconnect, which changes the state and would otherwise call into an object
    // being destroyed.
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // The context works through this loop's API, so the loop is freed last.
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseConnection::open(QString* why)
{
    m_loop = pa_threaded_mainloop_new();
    // On this and the later failures, what was already made stays in the members for the
    // destructor to release.
    if (!m_loop) {
        *why = QStringLiteral("cannot make the sound server client's loop");
        return false;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
    pa_proplist_sets(props, PA_PROP_APPLICATION_VERSION, BRUMO_VERSION);
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), kApplicationName, props);
    // The context has its own copy of the properties, so the list is freed whether or not the
    // context was made.
    pa_proplist_free(props);
    if (!m_context) {
        *why = QStringLiteral("cannot make a sound server client");
        return false;
    }
    // Set before the thread starts, so no lock is needed yet and no state change is missed.
    pa_context_set_state_callback(
        m_context,
        [](pa_context* context, void* self) {
            static_cast<PulseConnection*>(self)->stateChanged(pa_context_get_state(context));
        },
        this);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        *why = QStringLiteral("cannot start the sound server client's thread");
        return false;
    }
    // The loop's thread is running now, so the context is touched only under the lock, and the
    // error is read before letting go of it.
    lock();
    const int connected = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    const QString refused = connected < 0 ? pulseError(m_context) : QString();
    unlock();
    if (connected < 0) {
        *why = noServer(refused);
        return false;
    }

    std::unique_lock state(m_stateMutex);
    // Success and failure both end the wait early; it is false only when the time runs out with
    // the connection still in progress. The loop stays unlocked meanwhile, since its thread needs
    // the lock to get on.
    const bool settled = m_stateChanged.wait_for(state, kServerWait, [this] {
        return m_state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(static_cast<pa_context_state_t>(m_state));
    });
    if (m_state == PA_CONTEXT_READY) {
        state.unlock();
        // The sound settings may change our streams' volume and mute: the sinks hear of it.
        lock();
        pa_context_set_subscribe_callback(
            m_context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
                // The type packs the facility and the kind of event into one number, so each part
                // is masked out before it is compared.
                if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT
                    && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
                    static_cast<PulseConnection*>(self)->sinkInputChanged(index);
            },
            this);
        if (pa_operation* op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
        unlock();
        return true;
    }
    state.unlock();
    if (!settled) {
        *why = QStringLiteral("the sound server (PulseAudio or PipeWire) did not answer; restart it, or log in to "
                              "a desktop session again");
    } else {
        lock();
        *why = noServer(pulseError(m_context));
        unlock();
    }
    return false;
}

bool PulseConnection::ready()
{
    std::lock_guard state(m_stateMutex);
    return m_state == PA_CONTEXT_READY;
}

// Bounded like the connection: a server that stops answering must not hold the window's start.
bool PulseConnection::hasDefaultSink()
{
    // Lives on this stack frame while the callback writes to it from libpulse's thread, so the
    // function must not return while that callback can still run.
    struct Query {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool found = false;
    } query;
    lock();
    pa_operation* op = pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            {
                std::lock_guard hold(q->mutex);
                // A null info means the query failed; a missing or empty name means there is no
                // default sink. Both give false.
                q->found = info && info->default_sink_name && *info->default_sink_name;
                q->done = true;
            }
            q->answered.notify_all();
        },
        &query);
    unlock();
    if (op) {
        std::unique_lock wait(query.mutex);
        query.answered.wait_for(wait, kServerWait, [&] { return query.done; });
    }
    // Under the loop's lock the callback is either over or can no longer run.
    lock();
    if (op) {
        // Still running means no answer came in time: cancelling keeps a late one from writing to
        // query, and found stays false.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    unlock();
    std::lock_guard hold(query.mutex);
    return query.found;
}

void PulseConnection::lock()
{
    pa_threaded_mainloop_lock(m_loop);
}

void PulseConnection::unlock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::watch(quint32 index, const void* owner, std::function<void()> changed)
{
    m_watched.push_back({ index, owner, std::move(changed) });
}

void PulseConnection::unwatch(const void* owner)
{
    std::erase_if(m_watched, [owner](const Watched& w) { return w.owner == owner; });
}

void PulseConnection::sinkInputChanged(quint32 index)
{
    // A callback must not call watch() or unwatch(), which would change the list during this walk.
    for (const Watched& w : m_watched) {
        if (w.index == index)
            w.changed();
    }
}

void PulseConnection::stateChanged(int state)
{
    {
        std::lock_guard hold(m_stateMutex);
        m_state = state;
    }
    m_stateChanged.notify_all();
}

std::shared_ptr<PulseConnection> PulseConnector::connect(QString* why)
{
    // Held through open(), so threads asking at the same time wait and then share one connection
    // instead of each making its own.
    std::lock_guard lock(m_mutex);
    if (m_current && m_current->ready())
        return m_current;
    auto fresh = std::make_shared<PulseConnection>();
    if (!fresh->open(why))
        return nullptr;
    // Sinks on the lost connection keep it alive through their own references until they start
    // again.
    m_current = fresh;
    return fresh;
}

bool PulseConnector::available()
{
    // A connection made here is kept, so the next sink to start finds it ready.
    QString why;
    const std::shared_ptr<PulseConnection> connection = connect(&why);
    return connection && connection->hasDefaultSink();
}
