#pragma once

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// One piece of long work at a time (an import, an export, a backup…) off the main thread, for an
// owner that lives on the main thread and must never wait for the work.
//
// Threads: start() is called on the thread that owns the job (the main thread); the work runs
// on a thread of the job's own pool; report() and stopRequested() are for the work; progress()
// and the completion run on the owner's thread, in the order the work produced them, the
// completion always last.
//
// Stop: requestStop() only raises a flag. The work sees it as report() answering false (and
// stopRequested() true) and ends at its next step the way it ends on any failure; the completion
// still comes. A new start() lowers the flag.
//
// Progress: report(fraction) turns the fraction (clamped to 0..1) into one of `steps` steps and
// hands a step to the owner's thread only when it differs from the last one handed over, so a
// work that reports on every block wakes the main thread at most steps + 1 times per run.
//
// The owner dies first: the job's destructor (the owner's member, so while the owner is
// destroyed) raises the stop flag and waits until the work has returned; the completion and any
// progress still queued are dropped, never run on a half-destroyed owner. An owner whose work
// touches its other members stops the job first thing in its own destructor (stopAndWait()).
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    // `steps`: how finely progress is told, 100 for percent.
    explicit BackgroundJob(int steps, QObject* parent = nullptr);
    ~BackgroundJob() override;

    // Runs `work` on the job's thread and then `done(result)` on the owner's thread. Refused
    // (false, nothing runs) while an earlier work has not completed.
    template <typename Result> bool start(std::function<Result()> work, std::function<void(Result)> done)
    {
        return startErased([work = std::move(work), done = std::move(done)]() -> std::function<void()> {
            auto result = std::make_shared<Result>(work());
            return [done, result] { done(std::move(*result)); };
        });
    }

    // For the work: how far it has got; false once it should stop.
    bool report(double fraction);
    // For the work and its owner: a stop was asked for since the last start().
    bool stopRequested() const { return m_stop; }

    void requestStop() { m_stop = true; }
    // Asks the running work to stop and waits until it has returned. Its completion is still
    // queued: it runs unless the job is gone before the event loop gets to it.
    void stopAndWait();
    // From start() until the completion has begun.
    bool isRunning() const { return m_running; }
    int steps() const { return m_steps; }

signals:
    // How far the work has got, 0..steps(); on the owner's thread.
    void progress(int step);

private:
    // The work returns what is to run on the owner's thread.
    bool startErased(std::function<std::function<void()>()> work);

    const int m_steps;
    bool m_running = false;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_lastStep { -1 };
    QThreadPool m_pool;
};
