#include "SystemSinks.h"

#include "QtPcmSink.h"
#include "platform/Logging.h"
#ifdef BRUMO_HAVE_PULSE
#include "PulseConnection.h"
#include "PulsePcmSink.h"
#endif

#include <utility>

SystemSinks::SystemSinks()
{
#ifdef BRUMO_HAVE_PULSE
    m_pulse = std::make_shared<PulseConnector>();
#endif
}

bool SystemSinks::available()
{
#ifdef BRUMO_HAVE_PULSE
    if (m_pulse->available())
        return true;
#endif
    return QtPcmSink::available();
}

PcmSinkFactory SystemSinks::factory()
{
#ifdef BRUMO_HAVE_PULSE
    QString why;
    if (!m_pulse->connect(&why))
        qCDebug(lcAudio) << why << "- asking again at the first stream";
    // Every stream asks the server afresh (the connection is kept while it lives): a server
    // that went away and came back, or that started after us, plays the next loop.
    return [pulse = m_pulse]() -> std::unique_ptr<PcmSink> {
        QString why;
        if (std::shared_ptr<PulseConnection> connection = pulse->connect(&why))
            return std::make_unique<PulsePcmSink>(pulse, std::move(connection));
        if (QtPcmSink::available()) {
            qCDebug(lcAudio) << why << "- playing through Qt Multimedia";
            return std::make_unique<QtPcmSink>();
        }
        // Its start() tries the server once more and says why it cannot play.
        return std::make_unique<PulsePcmSink>(pulse);
    };
#else
    return QtPcmSink::factory();
#endif
}

QString SystemSinks::soundServerLibrary()
{
#ifdef BRUMO_HAVE_PULSE
    return QStringLiteral("libpulse %1").arg(PulsePcmSink::libraryVersion());
#else
    return {};
#endif
}
