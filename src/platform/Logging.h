#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevice) // brumo.device
Q_DECLARE_LOGGING_CATEGORY(lcAudio)  // brumo.audio
Q_DECLARE_LOGGING_CATEGORY(lcHid)    // brumo.hid
Q_DECLARE_LOGGING_CATEGORY(lcOnline) // brumo.online
Q_DECLARE_LOGGING_CATEGORY(lcUi)     // brumo.ui

// The trace of the brumo.* categories is for developers: debug and info lines are off unless
// QT_LOGGING_RULES asks for them (for example "brumo.*=true"). Warnings stay on.
void quietTraceUnlessAsked();
