#pragma once

#include "SolidPanel.h"

// The lighter violet band of headers (hex 261730).
class headerView : public SolidPanel {
    Q_OBJECT
public:
    explicit headerView(QWidget* parent = nullptr)
        : SolidPanel(fillColor(), parent)
    {
    }

    static QColor fillColor() { return QColor(38, 23, 48); }
};
