#pragma once

#include <QColor>
#include <QWidget>

// A panel that fills its whole bounds with one colour, given at construction. It is opaque, so
// Qt draws nothing behind it: the window's panels, bands and separator lines cost one fill each.
// The named panels (VioletView, headerView, LineView, blackBGView) are this with their colour.
class SolidPanel : public QWidget {
    Q_OBJECT
public:
    explicit SolidPanel(const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QColor m_color;
};
