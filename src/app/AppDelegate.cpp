/*
 * Keeps one process-wide pointer to a delegate. The first one constructed takes it, a further one
 * leaves it alone, and only the holder clears it when destroyed.
 */
#include "AppDelegate.h"

#include <QGuiApplication>

namespace {
AppDelegate* g_delegate = nullptr;
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
    if (!g_delegate)
        g_delegate = this;
}

AppDelegate::~AppDelegate()
{
    if (g_delegate == this)
        g_delegate = nullptr;
}

AppDelegate* AppDelegate::shared()
{
    return g_delegate;
}

void AppDelegate::attach(QGuiApplication& app)
{
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}
