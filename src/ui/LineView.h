#pragma once

#include "SolidPanel.h"

// A grey separator line: it fills its whole bounds.
class LineView : public SolidPanel {
    Q_OBJECT
public:
    explicit LineView(QWidget* parent = nullptr)
        : SolidPanel(fillColor(), parent)
    {
    }

    static QColor fillColor() { return QColor(128, 128, 128); }
};
