#pragma once

#include "Dialogs.h"

#include <QString>

// The application's warning box: a headline, a text and a single "OK". One is made per message.
class XYAlert {
public:
    explicit XYAlert(Dialogs& dialogs)
        : m_dialogs(dialogs)
    {
    }

    // Shows the box and returns once the user has dismissed it. Most callers pass an empty title.
    void setNameTitle(const QString& title, const QString& mativeText);
    // The same box with the cause of the failure below the text (none when empty).
    void setNameTitle(const QString& title, const QString& mativeText, const QString& cause);

    // The alert that setNameTitle shows.
    static Dialogs::Alert alertFor(const QString& title, const QString& mativeText);

private:
    Dialogs& m_dialogs;
};
