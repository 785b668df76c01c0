#pragma once

#include "SolidPanel.h"

// Solid black panel. The window uses none; the tests keep it (see README.md here).
class blackBGView : public SolidPanel {
    Q_OBJECT
public:
    explicit blackBGView(QWidget* parent = nullptr)
        : SolidPanel(fillColor(), parent)
    {
    }

    static QColor fillColor() { return QColor(0, 0, 0); }
};
