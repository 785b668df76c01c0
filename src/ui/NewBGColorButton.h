#pragma once

#include <QColor>
#include <QPushButton>
#include <optional>

// A flat button: a solid (optionally rounded) background and a centred title, with an optional
// hover colour for the title. The pointer turns into a pointing hand while it is over the button.
// The setters only store; the owner repaints when it changes the look after showing the button.
class NewBGColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit NewBGColorButton(QWidget* parent = nullptr);

    // The title colour while hovered, when isChangeColor is on (hex EBE338).
    static QColor hoverColor() { return QColor(235, 227, 56); }

    const std::optional<QString>& titleString() const { return m_titleString; }
    void setTitleString(std::optional<QString> title) { m_titleString = std::move(title); }

    QColor colorBG() const { return m_colorBG; }
    void setColorBG(const QColor& c) { m_colorBG = c; }

    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor& c) { m_titleColor = c; }

    int colorCornerRadius() const { return m_colorCornerRadius; }
    void setColorCornerRadius(int r) { m_colorCornerRadius = r; }

    // An outline that makes a button on a clear background read as a button; none when
    // transparent (the default).
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& c) { m_borderColor = c; }

    bool isChangeColor() const { return m_isChangeColor; }
    void setIsChangeColor(bool on) { m_isChangeColor = on; }

    // 1 while the pointer is over the button, else 0.
    int hover() const { return m_hover; }

    // The title's font: the application's family at 15 (device-independent pixels, the unit of
    // all geometry here).
    static QFont titleFont();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qint32 m_hover = 0;
    bool m_isChangeColor = false;
    qint32 m_colorCornerRadius = 0;
    std::optional<QString> m_titleString;
    QColor m_colorBG = Qt::transparent;
    QColor m_titleColor = Qt::black;
    QColor m_borderColor = Qt::transparent;
};
