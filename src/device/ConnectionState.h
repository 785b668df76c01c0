#pragma once

#include <QString>
#include <optional>

// What is known of the pedal's connection. Owned by AppDelegate for the life of the process
// and handed to whoever needs it; read and written on the main thread only.
class ConnectionState {
public:
    // The pedal volume's name; none until a VARNOK volume has appeared (or when it had no name).
    const std::optional<QString>& volumeName() const { return m_volumeName; }
    void setVolumeName(std::optional<QString> name) { m_volumeName = std::move(name); }

    // Where the volume is mounted. On Linux the mount point stands in for "/Volumes/<name>".
    const QString& volumeRoot() const { return m_volumeRoot; }
    void setVolumeRoot(const QString& root) { m_volumeRoot = root; }

    // The volume's UUID (empty when it has none): which pedal this is, for its history.
    const QString& volumeUuid() const { return m_volumeUuid; }
    void setVolumeUuid(const QString& uuid) { m_volumeUuid = uuid; }

    const std::optional<QString>& DADeviceModel() const { return m_model; }
    void setDADeviceModel(std::optional<QString> model) { m_model = std::move(model); }

    bool DidDconnectVolume() const { return m_connected; }
    void setDidDconnectVolume(bool v) { m_connected = v; }

    bool isUpdateFirmware() const { return m_updatingFirmware; }
    void setIsUpdateFirmware(bool v) { m_updatingFirmware = v; }

private:
    std::optional<QString> m_volumeName;
    QString m_volumeRoot;
    QString m_volumeUuid;
    std::optional<QString> m_model;
    bool m_connected = false;
    bool m_updatingFirmware = false;
};
