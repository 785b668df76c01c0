/*
 * Defines the brumo.* log categories and cuts noise in two ways: filter rules switch off their
 * debug and info lines, and a message handler drops matching sound library lines and forwards the
 * rest to the handler it replaced. A non-empty QT_LOGGING_RULES disables both.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcDevice, "brumo.device")
Q_LOGGING_CATEGORY(lcAudio, "brumo.audio")
Q_LOGGING_CATEGORY(lcHid, "brumo.hid")
Q_LOGGING_CATEGORY(lcOnline, "brumo.online")
Q_LOGGING_CATEGORY(lcUi, "brumo.ui")

void quietTraceUnlessAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false\nbrumo.*.info=false"));
}

namespace {

QtMessageHandler g_beforeSoundFilter = nullptr;

void dropSoundLibraryLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (isSoundLibraryLine(type, context, text))
        return;
    if (g_beforeSoundFilter)
        g_beforeSoundFilter(type, context, text);
}

} // namespace

bool isSoundLibraryLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        return false;
    const QLatin1String category(context.category ? context.category : "default");
    if (category.startsWith(QLatin1String("qt.multimedia")))
        return true;
    return category == QLatin1String("default") && text.startsWith(QLatin1String("PulseAudioService:"));
}

void quietSoundLibraries()
{
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        return;
    QtMessageHandler previous = qInstallMessageHandler(dropSoundLibraryLines);
    // On a second call the previous handler is this filter itself; storing it would make the
    // filter call itself without end.
    if (previous != dropSoundLibraryLines)
        g_beforeSoundFilter = previous;
}
