/*
 * Carries a signal from its handler through a non-blocking pipe to the event loop, which records
 * it in m_signal. The worker thread polls that atomic through stopRequested. The pipe and the
 * handlers belong to the process, so one SignalStop may exist at a time.
 */
#include "SignalStop.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

    int g_pipe[2] = { -1, -1 };
    constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };

    extern "C" void onSignal(int sig)
    {
        // The handler may interrupt code about to read errno, so write must not leave its own
        // value there.
        const int saved = errno;
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
        errno = saved;
    }

} // namespace

SignalStop::SignalStop()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        bool first = false;
        while (::read(g_pipe[0], &byte, 1) == 1) {
            int expected = 0;
            // Only the exchange from 0 succeeds: SIGINT (2) followed by SIGTERM (15) leaves 2.
            first |= m_signal.compare_exchange_strong(expected, byte);
        }
        if (first)
            emit signalled(m_signal.load());
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

SignalStop::~SignalStop()
{
    // Default handling returns before the pipe closes, so no handler writes to a closed
    // descriptor.
    for (int sig : kSignals)
        std::signal(sig, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int SignalStop::run(const std::function<int(const std::function<bool()>& stopRequested)>& work)
{
    int status = 1;
    QEventLoop loop;
    const std::function<bool()> stopRequested = [this] { return m_signal.load() != 0; };
    QThread* thread = QThread::create([&] { status = work(stopRequested); });
    // Queued, so a thread that finishes before exec() starts still ends the loop.
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
    if (status == kStopped)
        return m_signal.load() != 0 ? 128 + m_signal.load() : 1;
    return status;
}

} // namespace cli
