#include "SystemSinks.h"

#include "QtPcmSink.h"
#include "platform/Logging.h"
#ifdef BRUMO_HAVE_PULSE
#include "PulsePcmSink.h"
#endif

#include <memory>
#include <utility>

namespace SystemSinks {

bool available()
{
#ifdef BRUMO_HAVE_PULSE
    if (PulsePcmSink::available())
        return true;
#endif
    return QtPcmSink::available();
}

PcmSinkFactory factory()
{
#ifdef BRUMO_HAVE_PULSE
    QString why;
    if (!PulsePcmSink::connect(&why))
        qCDebug(lcAudio) << why << "- asking again at the first stream";
    // Every stream asks the server afresh (the connection is kept while it lives): a server
    // that went away and came back, or that started after us, plays the next loop.
    return []() -> std::unique_ptr<PcmSink> {
        QString why;
        if (std::shared_ptr<PulseConnection> connection = PulsePcmSink::connect(&why))
            return std::make_unique<PulsePcmSink>(std::move(connection));
        if (QtPcmSink::available()) {
            qCDebug(lcAudio) << why << "- playing through Qt Multimedia";
            return std::make_unique<QtPcmSink>();
        }
        // Its start() tries the server once more and says why it cannot play.
        return std::make_unique<PulsePcmSink>(nullptr);
    };
#else
    return QtPcmSink::factory();
#endif
}

QString soundServerLibrary()
{
#ifdef BRUMO_HAVE_PULSE
    return QStringLiteral("libpulse %1").arg(PulsePcmSink::libraryVersion());
#else
    return {};
#endif
}

} // namespace SystemSinks
