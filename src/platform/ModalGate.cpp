#include "ModalGate.h"

#include <QPointer>

void ModalGate::raise()
{
    ++m_depth;
}

void ModalGate::lower()
{
    if (m_depth == 0)
        return;
    if (--m_depth > 0)
        return;
    emit lowered();
    if (!m_waiting.empty())
        scheduleFlush();
}

void ModalGate::run(std::function<void()> step)
{
    if (!step)
        return;
    // Behind steps that still wait, even when the box has just closed: order is kept.
    if (m_depth == 0 && m_waiting.empty() && !m_flushing) {
        step();
        return;
    }
    m_waiting.push_back(std::move(step));
    if (m_depth == 0)
        scheduleFlush();
}

void ModalGate::scheduleFlush()
{
    if (m_flushScheduled || m_flushing)
        return;
    m_flushScheduled = true;
    // From the event loop, not from inside the code that closed the box: that code finishes
    // first, as it would had the event arrived after the box.
    QMetaObject::invokeMethod(this, &ModalGate::flush, Qt::QueuedConnection);
}

void ModalGate::flush()
{
    m_flushScheduled = false;
    m_flushing = true;
    QPointer<ModalGate> alive(this);
    while (m_depth == 0 && !m_waiting.empty()) {
        auto step = std::move(m_waiting.front());
        m_waiting.pop_front();
        step();
        if (!alive)
            return;
    }
    m_flushing = false;
    // A step opened a box: the rest waits for it to close (lower() schedules the next flush).
}

namespace {

class GatedTimer : public OneShotTimer {
public:
    void cancel() override
    {
        m_cancelled = true;
        if (m_inner)
            m_inner->cancel();
    }
    bool isActive() const override { return !m_cancelled && !m_fired; }

    std::shared_ptr<OneShotTimer> m_inner;
    bool m_cancelled = false;
    bool m_fired = false;
};

} // namespace

std::shared_ptr<OneShotTimer> GatedTimerFactory::schedule(int msec, std::function<void()> fire)
{
    auto timer = std::make_shared<GatedTimer>();
    std::weak_ptr<GatedTimer> weak = timer;
    QPointer<ModalGate> gate(&m_gate);
    timer->m_inner = m_inner.schedule(msec, [weak, gate, fire = std::move(fire)] {
        auto deliver = [weak, fire] {
            // Cancelled (or dropped) while it waited at the gate: it never fires.
            const auto t = weak.lock();
            if (!t || t->m_cancelled)
                return;
            t->m_fired = true;
            fire();
        };
        if (gate)
            gate->run(deliver);
        else
            deliver();
    });
    return timer;
}
