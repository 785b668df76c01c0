#pragma once

#include <QColor>
#include <QWidget>

// Solid black panel.
class blackBGView : public QWidget {
    Q_OBJECT
public:
    explicit blackBGView(QWidget* parent = nullptr);

    static QColor fillColor() { return QColor(0, 0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
