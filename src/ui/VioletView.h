#pragma once

#include <QColor>
#include <QWidget>

// The dark violet panel behind the table and the transport (hex 160C1F).
class VioletView : public QWidget {
    Q_OBJECT
public:
    explicit VioletView(QWidget* parent = nullptr);

    static QColor fillColor() { return QColor(22, 12, 31); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
