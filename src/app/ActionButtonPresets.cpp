/*
 * Gives three buttons their look from one table, so they all pass through the same setters and a
 * changed look means a changed row. The table keeps plain pointers to the caller's buttons and
 * lives only for the call.
 */
#include "ActionButtonPresets.h"

#include "ui/NewBGColorButton.h"

#include <QColor>

void ActionButtonPresets::apply(NewBGColorButton& upgrade, NewBGColorButton& import, NewBGColorButton& exportButton)
{
    struct Preset {
        NewBGColorButton* button;
        QString title;
        QColor titleColor;
        QColor background;
        int radius;
        bool changeColor;
    };
    const Preset presets[] = {
        { &upgrade, QStringLiteral("Upgrade"), QColor(29, 14, 41), QColor(235, 227, 56), 8, false },
        { &import, QStringLiteral("Import"), QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
        { &exportButton, QStringLiteral("Export"), QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
    };
    for (const Preset& p : presets) {
        // Momentary push-in: pressed while held, never latched.
        p.button->setCheckable(false);
        p.button->setText(p.title);
        p.button->setTitleString(p.title);
        p.button->setTitleColor(p.titleColor);
        p.button->setColorBG(p.background);
        p.button->setColorCornerRadius(p.radius);
        p.button->setIsChangeColor(p.changeColor);
        // Asks for the repaint last, when title, colours and corner are all in place.
        p.button->update();
    }
}
