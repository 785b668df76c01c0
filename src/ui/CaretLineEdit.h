#pragma once

#include <QColor>
#include <QLineEdit>
#include <optional>

// A line edit whose caret can take a fixed colour. QLineEdit draws its caret by inverting the
// pixels under it; with a colour set, this one paints a steady caret of that colour over it.
class CaretLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CaretLineEdit(QWidget* parent = nullptr);

    const std::optional<QColor>& caretColor() const { return m_caretColor; }
    void setCaretColor(const QColor& color);

    // Where the caret is drawn, in widget coordinates.
    QRect caretRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_caretColor;
};
