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
    // libplist parses nested containers by recursion and keeps every object of a binary list
    // however often it is referenced: a crafted answer could overflow the stack or fill the
    // memory. Lists nested deeper, or with more objects or references, than this are refused
    // before libplist sees them; a real manifest is a few levels deep.
    static constexpr int kMaxDepth = 512;
    static constexpr qint64 kMaxObjects = 100'000;

    // Why `bytes` cannot be handed to libplist (too deep, too many objects, a binary list whose
    // tables point outside it); empty when it can. Text lists (XML, JSON, OpenStep) are judged
    // by the nesting of their brackets or tags, binary ones by walking their object table.
    static QString shapeProblem(const QByteArray& bytes);

    // An invalid QVariant when the bytes are not a property list (or have a shape problem).
    static QVariant fromBytes(const QByteArray& bytes);
    // As fromBytes; an invalid QVariant also when the file cannot be read or is larger than
    // maxBytes (a manifest is small; anything huge is not one).
    static QVariant readFile(const QString& path, qint64 maxBytes = 4 * 1024 * 1024, QString* error = nullptr);

    // Serialises a tree of the types above (tests and tools write fixtures with it).
    static QByteArray toXml(const QVariant& value);
    static QByteArray toBinary(const QVariant& value);
};
