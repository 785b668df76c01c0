/*
 * Runs one-shot callbacks either on QTimer or on a clock that moves only when advance() is called.
 * Both factories hand the timer back as a shared handle, through which it can be cancelled or
 * queried.
 */
#include "Timer.h"

#include <QTimer>
#include <algorithm>

namespace {

class QtOneShot : public OneShotTimer {
public:
    QtOneShot(int msec, std::function<void()> fire)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [f = std::move(fire)] { f(); });
        m_timer.start(msec);
    }
    void cancel() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    // The timer lives inside the handle, so releasing the last reference stops it as well.
    QTimer m_timer;
};

class QtTimerFactory : public TimerFactory {
public:
    std::shared_ptr<OneShotTimer> schedule(int msec, std::function<void()> fire) override
    {
        return std::make_shared<QtOneShot>(msec, std::move(fire));
    }
};

} // namespace

TimerFactory* TimerFactory::system()
{
    static QtTimerFactory factory;
    return &factory;
}

struct ManualTimerFactory::Entry : OneShotTimer {
    qint64 due = 0;
    std::function<void()> fire;
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

std::shared_ptr<OneShotTimer> ManualTimerFactory::schedule(int msec, std::function<void()> fire)
{
    auto e = std::make_shared<Entry>();
    e->due = m_now + msec;
    e->fire = std::move(fire);
    m_entries.push_back(e);
    return e;
}

void ManualTimerFactory::advance(qint64 msec)
{
    const qint64 end = m_now + msec;
    for (;;) {
        // The list is searched anew for each firing because a callback may schedule or cancel
        // others. With timers due at 100 and 300, advance(250) from 0 fires the first with now()
        // at 100 and ends at 250.
        std::shared_ptr<Entry> next;
        for (const auto& e : m_entries)
            if (e->active && e->due <= end && (!next || e->due < next->due))
                next = e;
        if (!next)
            break;
        m_now = next->due;
        // Retired before the call, so the callback already sees itself as inactive.
        next->active = false;
        std::erase(m_entries, next);
        next->fire();
    }
    m_now = end;
    std::erase_if(m_entries, [](const auto& e) { return !e->active; });
}

int ManualTimerFactory::pending() const
{
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->active; }));
}
