/*
 * Turns property list bytes into Qt values and back, with a libplist tree as the form in between.
 * On the way in, readFile() limits the size and passes the bytes to fromBytes(), which checks
 * their shape, lets libplist parse them, refuses texts that hold a NUL and copies the tree into a
 * QVariant. That order matters: the shape must be judged before libplist recurses into the bytes,
 * and the NUL check must come before toVariant() asks for keys. On the way out, fromVariant()
 * builds the tree that toXml() and toBinary() serialise. Nothing is kept between calls.
 */
#include "PropertyList.h"

#include "platform/Logging.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <vector>

namespace {

// plist_t is a plain void pointer, so unique_ptr<void> needs this deleter. Freeing the root frees
// its children too, so only roots belong in a PlistPtr.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Seconds between the Unix epoch and the property list epoch (2001-01-01 UTC).
constexpr qint64 kPlistEpoch = 978307200;

// Takes ownership of a malloc'ed text from libplist: the QString is a copy, so the original is
// freed here and must not be used afterwards. Null gives a null QString.
QString takeString(char* text)
{
    const QString s = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return s;
}

// Copies a node and what lies below it; the result does not point into the tree. The root is at
// depth 0, so a node at depth 64 is still converted and one at 65 becomes an invalid QVariant
// inside its parent. The shape check allows more levels than that, so a deep list can be read with
// its innermost parts blank.
QVariant toVariant(plist_t node, int depth)
{
    // A hostile file can nest deeply; nothing the manifest needs goes beyond a few levels.
    if (!node || depth > 64)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value is how the iteration reports its end; there is no separate return code.
            if (!value) {
                std::free(key);
                break;
            }
            // The key is handed over to takeString(), which frees it. Bytes that are not valid
            // UTF-8 decode to replacement characters, so two different keys can become the same
            // text; the later one then overwrites the earlier.
            map.insert(takeString(key), toVariant(value, depth + 1));
        }
        // The iterator is a separate allocation that the caller owns; freeing the tree does not
        // release it.
        std::free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_STRING: {
        // By pointer and length: a binary list may hold a string with a NUL inside, on which
        // plist_get_string_val asserts and so would end the program.
        uint64_t length = 0;
        // This pointer still belongs to the node, so unlike the texts of the other cases it is not
        // freed.
        const char* text = plist_get_string_ptr(node, &length);
        return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
    }
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_key_val(node, &text);
        return takeString(text);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Values up to 9223372036854775807 become a qint64, larger ones a quint64, so readers may
        // meet either type.
        if (v <= static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(v);
        return static_cast<quint64>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v != 0;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        // The length comes from libplist because data may contain zero bytes. QByteArray copies
        // them, so the buffer can be freed next.
        const QByteArray bytes(data, static_cast<qsizetype>(length));
        std::free(data);
        return bytes;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The epoch constant is 64 bits wide, which widens the sum before it is multiplied. With
        // sec 0 and usec 500000 this gives 978307200500 ms, half a second into 2001.
        return QDateTime::fromMSecsSinceEpoch((kPlistEpoch + sec) * 1000 + usec / 1000, Qt::UTC);
    }
    default:
        return {};
    }
}

// Builds a new tree that the caller must free. The containers take ownership of the items put into
// them, so the recursive results need no freeing of their own.
plist_t fromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        // toList() also converts a QStringList, which is why both types share this case.
        for (const QVariant& v : value.toList())
            plist_array_append_item(array, fromVariant(v));
        return array;
    }
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    // Everything without a case of its own is written as its text; an invalid QVariant becomes an
    // empty string, so the result is still a node.
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

// libplist asserts, and so ends the program, when it hands out a key whose text has a NUL
// inside (a binary list's string, or an XML character reference to NUL): an answer of the
// update server must never be able to do that. Its XML writer goes by the texts' stored
// lengths and writes such a NUL as it is, so the XML form shows whether any text holds one;
// such a list is refused as a whole.
bool holdsNulInText(plist_t root)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // Data nodes appear in XML as base64, so zero bytes in them do not count. If no XML was
    // produced the answer is true as well, and the list is refused rather than passed on
    // unchecked.
    const bool nul = !xml || std::memchr(xml, '\0', length) != nullptr;
    std::free(xml);
    return nul;
}

} // namespace

namespace {

// Reads `size` bytes, most significant first: 01 2C gives 300. There is no range check here, so
// callers must have shown that the bytes exist and that size is at most 8. The cast to unsigned
// keeps bytes from 0x80 up from being sign-extended.
std::uint64_t bigEndian(const QByteArray& b, qint64 at, int size)
{
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// A binary list: an 8-byte magic, the objects, a table of their offsets and a 32-byte trailer
// (offset size, reference size, object count, top object, table offset). Walks every reference
// from the top object without recursion, counting depth and visits.
QString binaryShapeProblem(const QByteArray& b)
{
    const qint64 size = b.size();
    if (size < 8 + 32)
        return QStringLiteral("a binary property list shorter than its trailer");
    const qint64 trailer = size - 32;
    // The first six trailer bytes are not used. The two sizes sit at 6 and 7, followed by three
    // 8-byte numbers at 8, 16 and 24 that end exactly at the end of the file.
    const int offsetSize = static_cast<std::uint8_t>(b[trailer + 6]);
    const int refSize = static_cast<std::uint8_t>(b[trailer + 7]);
    const std::uint64_t count = bigEndian(b, trailer + 8, 8);
    const std::uint64_t top = bigEndian(b, trailer + 16, 8);
    const std::uint64_t table = bigEndian(b, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return QStringLiteral("a binary property list with a broken trailer");
    if (count == 0 || count > static_cast<std::uint64_t>(PropertyList::kMaxObjects))
        return QStringLiteral("a binary property list of %1 objects (at most %2 are read)")
            .arg(count)
            .arg(PropertyList::kMaxObjects);
    // The order of these tests carries the arithmetic: the count is already at most 100000 and the
    // offset size at most 8, so the product cannot overflow, and table is known not to exceed
    // trailer before it is subtracted, so the unsigned difference cannot wrap.
    if (top >= count || table < 8 || table > static_cast<std::uint64_t>(trailer)
        || count * static_cast<std::uint64_t>(offsetSize) > static_cast<std::uint64_t>(trailer) - table)
        return QStringLiteral("a binary property list whose object table lies outside it");

    const auto tableAt = static_cast<qint64>(table);
    // Requires object < count, which keeps the read inside the table. With the table at 100 and
    // 2-byte offsets, object 3 is looked up at bytes 106 and 107. An object must start after the
    // magic and before the table; otherwise the result is -1.
    auto offsetOf = [&](std::uint64_t object) -> qint64 {
        const auto at = static_cast<qint64>(table + object * static_cast<std::uint64_t>(offsetSize));
        const std::uint64_t offset = bigEndian(b, at, offsetSize);
        return offset >= 8 && offset < table ? static_cast<qint64>(offset) : -1;
    };
    struct Frame {
        std::uint64_t object;
        int depth;
    };
    std::vector<Frame> stack { { top, 1 } };
    qint64 visits = 0;
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        // Counts visits, not distinct objects, because a shared object is walked again for each
        // reference. Sixteen arrays that each name the next twice, ending in one leaf, are 17
        // objects but 131071 visits, and are refused.
        if (++visits > PropertyList::kMaxObjects)
            return QStringLiteral("a binary property list with more than %1 references").arg(PropertyList::kMaxObjects);
        // This also ends cycles: an array that contains itself gains a level on each visit and is
        // refused at level 513.
        if (f.depth > PropertyList::kMaxDepth)
            return QStringLiteral("a property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth);
        const qint64 at = offsetOf(f.object);
        if (at < 0)
            return QStringLiteral("a binary property list whose object table lies outside it");
        const int marker = static_cast<std::uint8_t>(b[at]);
        const int kind = marker >> 4;
        // Arrays (0xA), sets (0xC) and dictionaries (0xD) hold references; everything else is
        // a leaf libplist reads without recursing.
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            continue;
        // The low four bits hold the item count up to 14; 15 means that an integer object with the
        // real count follows. For AF 11 01 2C the integer marker 11 announces two bytes, the count
        // is 300 and the references start at at + 4.
        qint64 items = marker & 0x0F;
        qint64 refs = at + 1;
        if (items == 0x0F) {
            if (refs >= tableAt)
                return QStringLiteral("a binary property list with a cut object");
            const int intMarker = static_cast<std::uint8_t>(b[refs]);
            const int intSize = 1 << (intMarker & 0x0F);
            if (intMarker >> 4 != 0x1 || intSize > 8 || refs + 1 + intSize > tableAt)
                return QStringLiteral("a binary property list with a cut object");
            const std::uint64_t n = bigEndian(b, refs + 1, intSize);
            // Must precede the cast to a signed type and the doubling below, which rely on a small
            // count.
            if (n > static_cast<std::uint64_t>(PropertyList::kMaxObjects))
                return QStringLiteral("a binary property list with more than %1 references")
                    .arg(PropertyList::kMaxObjects);
            items = static_cast<qint64>(n);
            refs += 1 + intSize;
        }
        // A dictionary stores a reference for each key and one for each value, so D3 has six. With
        // 1-byte references and the marker at 50 they fill bytes 51 to 56, and the table may start
        // at 57 at the earliest.
        const qint64 total = kind == 0xD ? 2 * items : items;
        if (refs + total * refSize > tableAt)
            return QStringLiteral("a binary property list with a cut object");
        for (qint64 i = 0; i < total; ++i) {
            const std::uint64_t ref = bigEndian(b, refs + i * refSize, refSize);
            // offsetOf() depends on this test when the pushed reference is taken from the stack.
            if (ref >= count)
                return QStringLiteral("a binary property list whose object table lies outside it");
            stack.push_back({ ref, f.depth + 1 });
        }
    }
    return {};
}

// A text list: XML nests by <array> and <dict> tags, JSON and OpenStep by brackets. Brackets
// inside quoted strings do not count; an XML text's brackets are all inside strings.
QString textShapeProblem(const QByteArray& b)
{
    qsizetype start = 0;
    // A UTF-8 byte order mark is three bytes long and would otherwise hide the '<' that tells XML
    // from the bracketed forms.
    if (b.startsWith("\xEF\xBB\xBF"))
        start = 3;
    while (start < b.size() && std::isspace(static_cast<unsigned char>(b[start])))
        ++start;
    const bool xml = start < b.size() && b[start] == '<';
    int depth = 0;
    int deepest = 0;
    if (xml) {
        for (qsizetype i = b.indexOf('<', start); i >= 0; i = b.indexOf('<', i + 1)) {
            const bool closing = i + 1 < b.size() && b[i + 1] == '/';
            const qsizetype nameAt = closing ? i + 2 : i + 1;
            // Only the start of the name is compared, so a longer name beginning with either word
            // counts too. mid() gives a shorter or empty result near the end of the text, which
            // simply does not match.
            const bool container = b.mid(nameAt, 5) == "array" || b.mid(nameAt, 4) == "dict";
            if (!container)
                continue;
            const qsizetype end = b.indexOf('>', nameAt);
            if (end < 0)
                break;
            // A self-closing tag such as <array/> holds nothing and leaves the depth alone. In
            // <dict><array/><dict></dict></dict> the depth goes 1, 2, 1, 0 and deepest stays 2.
            if (closing)
                --depth;
            else if (b[end - 1] != '/')
                deepest = std::max(deepest, ++depth);
            if (deepest > PropertyList::kMaxDepth)
                break;
        }
    } else {
        char quote = 0;
        for (qsizetype i = start; i < b.size() && deepest <= PropertyList::kMaxDepth; ++i) {
            const char c = b[i];
            // Within a string only the quote that opened it ends it, and a backslash skips the
            // character after it, so an escaped quote does not end the string. { a = "(("; }
            // therefore has depth 1.
            if (quote) {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[' || c == '{' || c == '(') {
                deepest = std::max(deepest, ++depth);
            } else if (c == ']' || c == '}' || c == ')') {
                --depth;
            }
        }
    }
    if (deepest > PropertyList::kMaxDepth)
        return QStringLiteral("a property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth);
    return {};
}

} // namespace

// Whatever does not start with the binary magic is judged as text. Empty input has no shape
// problem, so callers must deal with it themselves.
QString PropertyList::shapeProblem(const QByteArray& bytes)
{
    return bytes.startsWith("bplist") ? binaryShapeProblem(bytes) : textShapeProblem(bytes);
}

QVariant PropertyList::fromBytes(const QByteArray& bytes)
{
    // The length is handed to libplist as 32 bits, so a larger array must be turned away before
    // the cast.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return {};
    if (const QString problem = shapeProblem(bytes); !problem.isEmpty()) {
        qCWarning(lcOnline) << "not read:" << problem;
        return {};
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    // Owns the tree from here on, so each return below frees it, including the one after the
    // conversion, whose result holds only copies.
    const PlistPtr owner(root);
    if (!root || holdsNulInText(root))
        return {};
    return toVariant(root, 0);
}

// On success `error` is left untouched, so a caller that reuses the string must go by whether the
// returned value is valid.
QVariant PropertyList::readFile(const QString& path, qint64 maxBytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    if (file.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return {};
    }
    // Bounded again, because the file may have grown since its size was taken.
    const QByteArray bytes = file.read(maxBytes);
    // fromBytes() repeats this check but only logs the reason; asking here as well puts it into
    // the caller's error text.
    if (const QString problem = shapeProblem(bytes); !problem.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 is %2").arg(path, problem);
        return {};
    }
    const QVariant value = fromBytes(bytes);
    // Reached by an empty file, bytes libplist cannot parse and texts that hold a NUL.
    if (!value.isValid() && error)
        *error = QStringLiteral("%1 is not a property list").arg(path);
    return value;
}

// Two owners are involved: PlistPtr frees the tree, while the text is a separate buffer that is
// copied and then freed by hand.
QByteArray PropertyList::toXml(const QVariant& value)
{
    const PlistPtr root(fromVariant(value));
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &text, &length);
    const QByteArray out(text, static_cast<qsizetype>(length));
    std::free(text);
    return out;
}

QByteArray PropertyList::toBinary(const QVariant& value)
{
    const PlistPtr root(fromVariant(value));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &data, &length);
    // Binary output contains zero bytes, so the copy must go by the reported length and not by a
    // terminator.
    const QByteArray out(data, static_cast<qsizetype>(length));
    std::free(data);
    return out;
}
