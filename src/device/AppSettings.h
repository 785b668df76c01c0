#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// The values of the per-user settings store that the connection and the update check read:
// the two endpoints (the maker's support page and the update server's download area) and the
// list of pedal models this version supports. Only reads; the first-run set-up writes the
// model list, and the endpoints are set by hand (or by a deployment) when the defaults do not
// fit. Besides, the loop volume and mute the window last had, which it stores itself.
class AppSettings {
public:
    explicit AppSettings(const QSettings& settings);

    static const QString kSupportPageUrlKey; // "support_page_url"
    static const QString kUpdateServerBaseUrlKey; // "update_server_base_url"
    static const QString kDeviceArrayKey; // "device_array_key"
    static const QString kPlaybackVolumeKey; // "playback_volume"
    static const QString kPlaybackMutedKey; // "playback_muted"
    static const QString kPlaybackRepeatKey; // "playback_repeat"

    static QUrl defaultSupportPageUrl();
    static QUrl defaultUpdateServerBaseUrl();
    // What the first-run set-up stores under device_array_key.
    static QStringList defaultSupportedModels();

    // The stored URL when it is an absolute http(s) URL with a host, else the default (and a
    // warning in the log).
    QUrl supportPageUrl() const;
    // As above, without a trailing separator, so paths are appended as "/Looper/...".
    QUrl updateServerBaseUrl() const;

    // The models of device_array_key in stored order; none when the key is absent or does
    // not hold strings.
    std::optional<QStringList> supportedModels() const;

    struct Playback {
        double volume = 50.0; // 0..100, the level when not muted
        bool muted = false;
    };
    // The loop volume of the last session; a value that is missing or not a number in range
    // gives the default (50, not muted) for that value.
    Playback playback() const;
    static void storePlayback(QSettings& settings, const Playback& playback);
    // Whether Repeat was on when the window last changed it; off when never stored.
    bool repeat() const;
    static void storeRepeat(QSettings& settings, bool on);

    // A firmware update runs: set when the pedal starts taking its firmware, cleared when the
    // update ends with its verdict or is given up with a message, and written through at once.
    // Found set at a start, the last update was cut off (the program was killed or quit
    // during it). The program's own state, never the pedal's.
    static const QString kFirmwareUpdateUnfinishedKey; // "firmware_update_unfinished"
    bool firmwareUpdateUnfinished() const;
    static void storeFirmwareUpdateUnfinished(QSettings& settings, bool unfinished);

private:
    QUrl urlSetting(const QString& key, const QUrl& fallback) const;

    const QSettings& m_settings;
};
