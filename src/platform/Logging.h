#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevice) // brumo.device
Q_DECLARE_LOGGING_CATEGORY(lcAudio)  // brumo.audio
Q_DECLARE_LOGGING_CATEGORY(lcHid)    // brumo.hid
Q_DECLARE_LOGGING_CATEGORY(lcOnline) // brumo.online
Q_DECLARE_LOGGING_CATEGORY(lcUi)     // brumo.ui
