#include "TrackNameFilter.h"

#include <QRegularExpression>

namespace TrackNameFilter {

bool accepts(const QString& name)
{
    // anchoredPattern gives \A(?:...)\z: "$" alone would also match before a final "\n".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{0,18}")));
    return pattern.match(name).hasMatch();
}

} // namespace TrackNameFilter
