#pragma once

#include <QObject>
#include <atomic>
#include <functional>

class QSocketNotifier;

namespace cli {

// Ctrl-C, SIGTERM and SIGHUP during a long command (convert, import, export). The handler only
// writes the signal's number into a pipe; the event loop reads it (QSocketNotifier) and asks
// the work to stop. The work then removes its temporaries, and the command exits with
// 128 + the signal's number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
//
// run() executes `work` on a thread of its own while the event loop waits for it or for a
// signal; `work` receives the question "should I stop?" to pass to its progress callback.
// A work that was past its last point of return (the bank's renames) when the signal came
// finishes, and its own status is returned.
class SignalStop : public QObject {
    Q_OBJECT
public:
    SignalStop();
    ~SignalStop() override;

    // What `work` returns when it stopped because it was asked to.
    static constexpr int kStopped = -1;

    // `work` returns the command's exit status, or kStopped; it should return promptly once
    // `stopRequested` answers true. Returns its status, or 128 + the signal when it stopped.
    int run(const std::function<int(const std::function<bool()>& stopRequested)>& work);

    // For work that runs on the event loop itself (the firmware exchange): the first signal
    // caught, 0 before any, and a notice of it from the event loop.
    int caught() const { return m_signal.load(); }

signals:
    void signalled(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
    std::atomic<int> m_signal { 0 };
};

} // namespace cli
