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
