#pragma once

#include <QColor>
#include <QLineEdit>

// A text field that shows its text centred in the application's font at 15, red when `importanted` is set and
// green otherwise. Editing works as in any line edit; the field's own text rendering is kept
// invisible so the coloured title is the only text on screen, and the caret lines up with it.
class ColorTextFieldCell : public QLineEdit {
    Q_OBJECT
public:
    explicit ColorTextFieldCell(QWidget* parent = nullptr);

    bool importanted() const { return m_importanted; }
    void setImportanted(bool on) { m_importanted = on; }

    QColor titleColor() const { return m_importanted ? QColor(255, 0, 0) : QColor(0, 255, 0); }
    static QFont titleFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_importanted = false;
};
