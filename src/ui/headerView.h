#pragma once

#include <QColor>
#include <QWidget>

// The lighter violet band of headers (hex 261730).
class headerView : public QWidget {
    Q_OBJECT
public:
    explicit headerView(QWidget* parent = nullptr);

    static QColor fillColor() { return QColor(38, 23, 48); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
