#pragma once

#include <QObject>
#include <functional>
#include <memory>

// One-shot timers on the main loop, behind an interface so that tests can run a 12-second
// retry series without sleeping.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::shared_ptr<OneShotTimer> schedule(int msec, std::function<void()> fire) = 0;
    // The real one, on QTimer.
    static TimerFactory* system();
};

// A clock the test advances by hand; timers fire in due order inside advance().
class ManualTimerFactory : public TimerFactory {
public:
    std::shared_ptr<OneShotTimer> schedule(int msec, std::function<void()> fire) override;
    void advance(qint64 msec);
    qint64 now() const { return m_now; }
    int pending() const;

private:
    struct Entry;
    qint64 m_now = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
