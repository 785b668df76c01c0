#pragma once

#include <QColor>
#include <QWidget>

// A grey separator line: it fills its whole bounds.
class LineView : public QWidget {
    Q_OBJECT
public:
    explicit LineView(QWidget* parent = nullptr);

    static QColor fillColor() { return QColor(128, 128, 128); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
