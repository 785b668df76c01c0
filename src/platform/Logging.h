#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevice) // brumo.device
Q_DECLARE_LOGGING_CATEGORY(lcAudio) // brumo.audio
Q_DECLARE_LOGGING_CATEGORY(lcHid) // brumo.hid
Q_DECLARE_LOGGING_CATEGORY(lcOnline) // brumo.online
Q_DECLARE_LOGGING_CATEGORY(lcUi) // brumo.ui

// The trace of the brumo.* categories is for developers: debug and info lines are off unless
// QT_LOGGING_RULES asks for them (for example "brumo.*=true"). Warnings stay on.
void quietTraceUnlessAsked();

// Lines that the libraries under us print through Qt's log about a missing sound server: Qt
// Multimedia's PulseAudio backend says "PulseAudioService: pa_context_connect() failed" (in
// Qt's default category, so no logging rule reaches it) and warns in the qt.multimedia.*
// categories. Our own brumo.audio message says the same in the user's words, with how to get
// a sound server, so these are dropped unless QT_LOGGING_RULES is set.
bool isSoundLibraryLine(QtMsgType type, const QMessageLogContext& context, const QString& text);
// Installs a message handler that drops those lines and hands every other one on to the
// handler before it. Does nothing when QT_LOGGING_RULES is set.
void quietSoundLibraries();
