/*
 * Builds a warning from a title and a text and runs it through the given Dialogs; both
 * setNameTitle overloads start from alertFor.
 */
#include "XYAlert.h"

Dialogs::Alert XYAlert::alertFor(const QString& title, const QString& mativeText)
{
    Dialogs::Alert a;
    a.style = Dialogs::Style::Warning;
    a.messageText = title;
    a.informativeText = mativeText;
    a.buttons = { QStringLiteral("OK") };
    return a;
}

void XYAlert::setNameTitle(const QString& title, const QString& mativeText)
{
    m_dialogs.runAlert(alertFor(title, mativeText));
}

void XYAlert::setNameTitle(const QString& title, const QString& mativeText, const QString& cause)
{
    Dialogs::Alert alert = alertFor(title, mativeText);
    // The only field that differs from the overload without a cause.
    alert.detailText = cause;
    m_dialogs.runAlert(alert);
}
