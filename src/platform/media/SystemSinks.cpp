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
    if (std::shared_ptr<PulseConnection> connection = PulsePcmSink::connect(&why))
        return PulsePcmSink::factory(std::move(connection));
    qCDebug(lcAudio) << why << "- playing through Qt Multimedia";
#endif
    return QtPcmSink::factory();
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
