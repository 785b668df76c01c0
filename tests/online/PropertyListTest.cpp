#include "online/PropertyList.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

QVariantMap sample()
{
    return QVariantMap {
        { QStringLiteral("Brumo+"),
            QVariantMap { { QStringLiteral("SoftwareVersion"), QStringLiteral("1.0.0") },
                { QStringLiteral("Logo"),
                    QVariantMap { { QStringLiteral("ImageVersion"), QStringLiteral("Ä") },
                        { QStringLiteral("ImagePath"), QStringLiteral("https://example.com/logo.png") } } } } },
        { QStringLiteral("count"), qint64(42) },
        { QStringLiteral("ratio"), 0.5 },
        { QStringLiteral("flag"), true },
        { QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3) },
        { QStringLiteral("list"), QVariantList { QStringLiteral("a"), qint64(1) } },
    };
}

TEST(PropertyList, XmlAndBinaryReadBackAlike)
{
    const QVariantMap value = sample();
    for (const QByteArray& bytes : { PropertyList::toXml(value), PropertyList::toBinary(value) }) {
        const QVariant read = PropertyList::fromBytes(bytes);
        ASSERT_EQ(read.typeId(), QMetaType::QVariantMap);
        EXPECT_EQ(read.toMap(), value);
    }
}

TEST(PropertyList, DatesCountFromTheYear2001)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                           "<date>2001-01-01T00:01:00Z</date></plist>";
    EXPECT_EQ(PropertyList::fromBytes(xml).toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 1), Qt::UTC));
}

TEST(PropertyList, DamagedInputIsNotAPropertyList)
{
    const QByteArray garbage[] = { "", "<html>nope</html>", "bplist00", "bplist00\xff\xff\xff\xff",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>", QByteArray(4096, '\xff') };
    for (const QByteArray& bytes : garbage)
        EXPECT_FALSE(PropertyList::fromBytes(bytes).isValid()) << bytes.toHex().left(40).constData();

    // Every cut of a binary list reads as something or nothing, never crashes.
    const QByteArray binary = PropertyList::toBinary(sample());
    for (qsizetype n = 0; n < binary.size(); ++n)
        PropertyList::fromBytes(binary.left(n));
    const QByteArray xml = PropertyList::toXml(sample());
    for (qsizetype n = 0; n < xml.size(); n += 7)
        PropertyList::fromBytes(xml.left(n));
}

TEST(PropertyList, DeepNestingIsCutOff)
{
    QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200; ++i)
        xml += "<array>";
    for (int i = 0; i < 200; ++i)
        xml += "</array>";
    xml += "</plist>";
    // Read to a bounded depth: the outer lists are there, the innermost are dropped.
    QVariant level = PropertyList::fromBytes(xml);
    int depth = 0;
    while (level.typeId() == QMetaType::QVariantList && !level.toList().isEmpty()) {
        level = level.toList().first();
        ++depth;
    }
    EXPECT_GE(depth, 32);
    EXPECT_LT(depth, 200);
}

// libplist parses by recursion: a hostile answer nested deep enough overflows the stack (or, for
// dictionaries, fills memory) at every pedal connection. Such lists are refused before libplist
// sees them; nesting within the limit still reads.
QByteArray nestedXml(int levels, const QByteArray& open, const QByteArray& close, const QByteArray& inner = {})
{
    QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        xml += open;
    xml += inner;
    for (int i = 0; i < levels; ++i)
        xml += close;
    return xml + "</plist>";
}

// A binary list of `levels` arrays, each holding the next; the last is empty. With `fanOut`
// each array refers `fanOut` times to the next, so the references double with every level
// while the file stays small.
QByteArray nestedBinary(int levels, int fanOut = 1)
{
    const int refSize = 4;
    QByteArray b = "bplist00";
    QList<quint64> offsets;
    auto be = [&b](quint64 v, int size) {
        for (int i = size - 1; i >= 0; --i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (int k = 0; k < levels; ++k) {
        offsets << static_cast<quint64>(b.size());
        const int n = k + 1 < levels ? fanOut : 0;
        b += static_cast<char>(0xA0 | n);
        for (int r = 0; r < n; ++r)
            be(static_cast<quint64>(k + 1), refSize);
    }
    const quint64 table = static_cast<quint64>(b.size());
    for (quint64 o : offsets)
        be(o, 8);
    b += QByteArray(6, '\0');
    b += static_cast<char>(8);
    b += static_cast<char>(refSize);
    be(static_cast<quint64>(levels), 8);
    be(0, 8);
    be(table, 8);
    return b;
}

TEST(PropertyList, HostileShapesAreRefusedBeforeTheParser)
{
    struct Shape {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    const Shape shapes[] = {
        { "XmlArrays50000Deep", nestedXml(50000, "<array>", "</array>"), false },
        { "XmlDicts20000Deep", nestedXml(20000, "<dict><key>k</key>", "</dict>"), false },
        { "XmlArraysAtTheLimit", nestedXml(PropertyList::kMaxDepth - 1, "<array>", "</array>"), true },
        { "XmlEmptyArraysSideBySide", nestedXml(1, "<array>", "</array>", QByteArray("<array/>").repeated(5000)),
            true },
        { "XmlStringsFullOfBrackets",
            nestedXml(1, "<array>", "</array>", "<string>" + QByteArray("[{(").repeated(3000) + "</string>"), true },
        { "JsonArrays50000Deep", QByteArray("[").repeated(50000) + QByteArray("]").repeated(50000), false },
        { "Binary100000Deep", nestedBinary(100000), false },
        { "BinaryReferencesDoublingEachLevel", nestedBinary(40, 2), false },
        { "BinaryAtTheLimit", nestedBinary(PropertyList::kMaxDepth - 1), true },
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(PropertyList::shapeProblem(s.bytes).isEmpty(), s.readable)
            << PropertyList::shapeProblem(s.bytes).toStdString();
        EXPECT_EQ(PropertyList::fromBytes(s.bytes).isValid(), s.readable);
    }
}

// A server may send a text with a NUL inside (an XML character reference, a binary list's
// string or key). libplist asserts on such a key when it hands it out, which would end the
// program at the next connection; such a list is refused as a whole instead. Found by the
// manifest fuzzer.
TEST(PropertyList, ATextWithANulInsideIsRefusedNotFatal)
{
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)";
    const QByteArray tail = "</dict></plist>";
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        { "in a key", "<key>Brumo&#0;+</key><string>1.0.0</string>" },
        { "in a string", "<key>Brumo+</key><string>1.&#0;5</string>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PropertyList::fromBytes(head + c.body + tail).isValid());
    }
    // The same list without the NUL is read as usual.
    EXPECT_TRUE(PropertyList::fromBytes(head + "<key>Brumo+</key><string>1.5</string>" + tail).isValid());
}

} // namespace
