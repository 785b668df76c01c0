/*
 * Shows seconds as minutes, seconds and milliseconds and reads them back. Display and input go
 * through format() and parse(), while validate() lets half typed text stand.
 */
#include "TimeSpinBox.h"

#include "audio/LoopShape.h"

#include <QRegularExpression>
#include <cmath>

TimeSpinBox::TimeSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    setDecimals(3);
    setSingleStep(0.01);
    setKeyboardTracking(false);
    setAccelerated(true);
    setAlignment(Qt::AlignRight);
}

QString TimeSpinBox::format(double seconds)
{
    // Rounded to whole milliseconds before the split, so 59.9996 carries over to 1:00.000.
    // Negative times show as zero.
    const auto ms = static_cast<qint64>(std::llround(std::max(seconds, 0.0) * 1000.0));
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

std::optional<double> TimeSpinBox::parse(const QString& text)
{
    return LoopShape::parseTime(text);
}

QString TimeSpinBox::textFromValue(double value) const
{
    return format(value);
}

double TimeSpinBox::valueFromText(const QString& text) const
{
    // Text that is no time leaves the value as it was.
    return parse(text).value_or(value());
}

QValidator::State TimeSpinBox::validate(QString& text, int&) const
{
    const std::optional<double> seconds = parse(text);
    if (!seconds) {
        // Half typed ("1:", "1:1", "") may still become a time.
        static const QRegularExpression partial(QStringLiteral(R"(^\s*(\d+:?)?\d*\.?\d*\s*$)"));
        return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
    }
    // The slack keeps a rounding error from refusing a time right at a limit.
    return *seconds >= minimum() - 1e-9 && *seconds <= maximum() + 1e-9 ? QValidator::Acceptable
                                                                        : QValidator::Intermediate;
}
