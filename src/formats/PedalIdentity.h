#pragma once

#include <QString>

// How the pedal and this program name themselves: the strings its USB interfaces report, the
// volume's label, and the keys of the per-user settings. Written once, read by detection, the
// simulated pedal and the entry points alike.
namespace PedalIdentity {

// The USB mass-storage drive's vendor string ("DADeviceVendor").
inline const QString kVendor = QStringLiteral("VARNOK");
// The drive's model and the product the manifest lists.
inline const QString kModel = QStringLiteral("Brumo+");
// The HID interface's manufacturer string.
inline const QString kHidManufacturer = QStringLiteral("VARNOK-BRUMO+");
// The label the pedal formats its volume with.
inline const QString kVolumeLabel = QStringLiteral("BRUMO");

// QSettings organisation and application.
inline const QString kSettingsOrganization = QStringLiteral("VARNOK");
inline const QString kSettingsApplication = QStringLiteral("Brumo");

// Keys of the per-user settings, as the preferences have always been stored.
inline const QString kSupportPageUrlKey = QStringLiteral("support_page_url");
inline const QString kUpdateServerBaseUrlKey = QStringLiteral("update_server_base_url");
inline const QString kDeviceArrayKey = QStringLiteral("device_array_key");

} // namespace PedalIdentity
