#include "BackgroundJob.h"

#include <algorithm>
#include <cmath>

BackgroundJob::BackgroundJob(int steps, QObject* parent)
    : QObject(parent)
    , m_steps(std::max(1, steps))
{
    m_pool.setMaxThreadCount(1);
}

BackgroundJob::~BackgroundJob()
{
    stopAndWait();
}

bool BackgroundJob::startErased(std::function<std::function<void()>()> work)
{
    if (m_running)
        return false;
    m_running = true;
    m_stop = false;
    m_lastStep = -1;
    m_pool.start([this, work = std::move(work)] {
        std::function<void()> done = work();
        // Queued on the job: gone with it when the job is destroyed before the loop runs it.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                m_running = false;
                done();
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool BackgroundJob::report(double fraction)
{
    // A fraction that is not a number counts as no progress.
    if (!(fraction >= 0.0))
        fraction = 0.0;
    const int step = std::clamp(static_cast<int>(std::floor(fraction * m_steps)), 0, m_steps);
    if (m_lastStep.exchange(step) != step)
        QMetaObject::invokeMethod(
            this, [this, step] { emit progress(step); }, Qt::QueuedConnection);
    return !m_stop;
}

void BackgroundJob::stopAndWait()
{
    m_stop = true;
    m_pool.waitForDone();
}
