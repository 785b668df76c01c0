/*
 * Points file descriptor 2 at /dev/null while a QuietLibraries object lives and keeps a duplicate
 * of the real stderr in g_messages. Qt's log lines pass through toMessages, which writes the ones
 * it keeps to that duplicate. The state is global to the process, so one object at a time may hold
 * it.
 */
#include "QuietLibraries.h"

#include "platform/Logging.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <cstdint>
#include <sanitizer/common_interface_defs.h>
#endif

namespace cli {

namespace {

    int g_messages = STDERR_FILENO;
    QtMessageHandler g_previous = nullptr;

    void writeAll(int fd, const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }

    void toMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (isSoundLibraryLine(type, context, text))
            return;
        const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
        QByteArray line = (category.isEmpty() || category == "default") ? QByteArray() : category + ": ";
        writeAll(g_messages, line + text.toUtf8() + '\n');
    }

} // namespace

int messageFd()
{
    return g_messages;
}

QuietLibraries::QuietLibraries()
{
    // The duplicate gets a number from 3 up, so it cannot land on a closed standard descriptor.
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        if (saved >= 0)
            ::close(saved);
        if (null >= 0)
            ::close(null);
        return;
    }
    ::close(null);
    // Set before the handler goes in, so that no line of it reaches /dev/null.
    g_messages = saved;
    g_previous = qInstallMessageHandler(toMessages);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved)));
#endif
}

QuietLibraries::~QuietLibraries()
{
    // Still descriptor 2 when the constructor gave up, so there is nothing to restore.
    if (g_messages == STDERR_FILENO)
        return;
    qInstallMessageHandler(g_previous);
    ::dup2(g_messages, STDERR_FILENO);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
    ::close(g_messages);
    g_messages = STDERR_FILENO;
}

} // namespace cli
