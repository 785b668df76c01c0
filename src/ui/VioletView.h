#pragma once

#include "SolidPanel.h"

// The dark violet panel behind the table and the transport (hex 160C1F).
class VioletView : public SolidPanel {
    Q_OBJECT
public:
    explicit VioletView(QWidget* parent = nullptr)
        : SolidPanel(fillColor(), parent)
    {
    }

    static QColor fillColor() { return QColor(22, 12, 31); }
};
