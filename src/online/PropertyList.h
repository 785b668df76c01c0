#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists (XML or binary) read through libplist into Qt values: a dictionary becomes a
// QVariantMap, an array a QVariantList, a string a QString (UTF-8 decoded), an integer a
// qint64 or quint64, a real a double, a boolean a bool, data a QByteArray and a date a
// QDateTime. Keys that are not valid UTF-8 are replaced characters, not dropped.
class PropertyList {
public:
    // An invalid QVariant when the bytes are not a property list.
    static QVariant fromBytes(const QByteArray& bytes);
    // As fromBytes; an invalid QVariant also when the file cannot be read or is larger than
    // maxBytes (a manifest is small; anything huge is not one).
    static QVariant readFile(const QString& path, qint64 maxBytes = 4 * 1024 * 1024, QString* error = nullptr);

    // Serialises a tree of the types above (tests and tools write fixtures with it).
    static QByteArray toXml(const QVariant& value);
    static QByteArray toBinary(const QVariant& value);
};
