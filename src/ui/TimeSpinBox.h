#pragma once

#include <QDoubleSpinBox>
#include <optional>

// A time in seconds, shown as m:ss.fff and typed either so ("1:15.5") or as plain seconds
// ("75.5"). The value is seconds; it changes only when the typing is done (Enter or leaving
// the box), never on each key.
class TimeSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    // "1:15.500" for 75.5.
    static QString format(double seconds);
    // Seconds of "75.5", "1:15.5" or "1:15.500"; none for anything else (seconds of 60 or more
    // after minutes, a sign, words).
    static std::optional<double> parse(const QString& text);

protected:
    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};
