// The update server's manifest: any bytes a server (or whoever answers in its place) sends,
// read as a property list and then as the update check reads its entries.
#include "FuzzSupport.h"
#include "online/ManifestCheck.h"
#include "online/PropertyList.h"

#include <QVariantMap>
#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

namespace {

// Every value of the tree, as the check may meet it.
void walk(const QVariant& v, int depth)
{
    using fuzzsupport::check;
    check(depth < 1000, "nesting is bounded");
    const float number = ManifestCheck::leadingNumber(v);
    if (v.typeId() == QMetaType::QString)
        check(number >= 0.0f, "a version text reads as a number, never NaN or negative");
    const char16_t code = ManifestCheck::firstCode(v);
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
        check(code == v.toString().front().unicode(), "an image version is its first code unit");
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            walk(it.value(), depth + 1);
    } else if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : v.toList())
            walk(item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QVariant manifest = PropertyList::fromBytes(bytes);
    if (!manifest.isValid())
        return 0;
    walk(manifest, 0);

    // What was read writes back (the tests' fixtures are made this way) and reads again.
    check(PropertyList::fromBytes(PropertyList::toBinary(manifest)).isValid(), "a tree that was read can be written");
    return 0;
}
