/*
 * Judges track names in two ways: accepts() matches a whole name against a pattern, while
 * acceptsEdit() limits the length of the result and then checks just the run that insertion()
 * finds between old and new text.
 */
#include "TrackNameFilter.h"

#include <QRegularExpression>
#include <algorithm>

namespace TrackNameFilter {

bool accepts(const QString& name)
{
    // anchoredPattern gives \A(?:...)\z: "$" alone would also match before a final "\n".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{0,18}")));
    return pattern.match(name).hasMatch();
}

bool isAllowed(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

Insertion insertion(const QString& before, const QString& after)
{
    qsizetype start = 0;
    while (start < before.size() && start < after.size() && before[start] == after[start])
        ++start;
    // The tail stops at the common start, so repeated letters are not counted twice: "aa" to "aaa"
    // gives start 2, tail 0 and the inserted "a".
    qsizetype tail = 0;
    while (tail < before.size() - start && tail < after.size() - start
        && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return { start, after.mid(start, after.size() - start - tail) };
}

bool acceptsEdit(const QString& before, const QString& after, const QString& began)
{
    // The record holds 32 bytes of the name.
    constexpr qsizetype kRecordBytes = 32;
    // Cutting a 20-character name to 19 passes, since the old length raises the limit of 18.
    const qsizetype longest = std::max({ qsizetype(kMaxLength), before.size(), began.size() });
    if (after.size() > longest || after.toUtf8().size() > kRecordBytes)
        return false;
    // A pure deletion leaves this run empty, which all_of accepts.
    const QString typed = insertion(before, after).text;
    return std::all_of(typed.begin(), typed.end(), isAllowed);
}

} // namespace TrackNameFilter
