#pragma once

#include "Timer.h"

#include <QObject>
#include <deque>
#include <functional>

// While a message box is open the main thread is the box's: disk and HID events, timers and
// notifications that arrive in its nested event loop must wait until the user has answered,
// or the window changes behind the box (a title, a table, a second box on top of the first).
//
// Whoever shows a box raises the gate for as long as it is open (Raised). Whoever handles an
// event hands the handling to run(): it runs at once while no box is open, otherwise it waits
// and runs, in arrival order, from the event loop once the last box has closed. A step that
// waited and opens a box itself makes the steps behind it wait again.
class ModalGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    class Raised {
    public:
        explicit Raised(ModalGate& gate)
            : m_gate(gate)
        {
            m_gate.raise();
        }
        ~Raised() { m_gate.lower(); }
        Raised(const Raised&) = delete;
        Raised& operator=(const Raised&) = delete;

    private:
        ModalGate& m_gate;
    };

    void raise();
    void lower();
    // A box is open.
    bool isRaised() const { return m_depth > 0; }
    // Steps waiting for the boxes to close (or for the event loop, right after they closed).
    int waiting() const { return static_cast<int>(m_waiting.size()); }

    // Runs `step` now, or once no box is open; steps keep their order.
    void run(std::function<void()> step);

signals:
    // The last open box has closed.
    void lowered();

private:
    void scheduleFlush();
    void flush();

    int m_depth = 0;
    bool m_flushScheduled = false;
    bool m_flushing = false;
    std::deque<std::function<void()>> m_waiting;
};

// Timers whose expiry waits at the gate: a timer that comes due while a box is open fires
// once the box has closed.
class GatedTimerFactory : public TimerFactory {
public:
    GatedTimerFactory(TimerFactory& inner, ModalGate& gate)
        : m_inner(inner)
        , m_gate(gate)
    {
    }
    std::shared_ptr<OneShotTimer> schedule(int msec, std::function<void()> fire) override;

private:
    TimerFactory& m_inner;
    ModalGate& m_gate;
};
