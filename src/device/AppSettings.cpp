/*
 * Turns raw entries of a QSettings store into checked values, so that a missing or malformed entry
 * ends in a default or in no value instead of reaching the caller. Reading goes through the store
 * given to the constructor, while the static store functions write to whichever store the caller
 * passes. Both sides share the key constants, so a changed key text orphans what earlier runs
 * stored.
 */
#include "AppSettings.h"

#include "formats/PedalIdentity.h"
#include "platform/Logging.h"

#include <QVariant>

const QString AppSettings::kSupportPageUrlKey = PedalIdentity::kSupportPageUrlKey;
const QString AppSettings::kUpdateServerBaseUrlKey = PedalIdentity::kUpdateServerBaseUrlKey;
const QString AppSettings::kDeviceArrayKey = PedalIdentity::kDeviceArrayKey;
const QString AppSettings::kPlaybackVolumeKey = QStringLiteral("playback_volume");
const QString AppSettings::kPlaybackMutedKey = QStringLiteral("playback_muted");
const QString AppSettings::kFirmwareUpdateUnfinishedKey = QStringLiteral("firmware_update_unfinished");
const QString AppSettings::kPlaybackRepeatKey = QStringLiteral("playback_repeat");

// Only a reference is kept: the QSettings object must outlive this one, and values set on it later
// show up in the next read.
AppSettings::AppSettings(const QSettings& settings)
    : m_settings(settings)
{
}

QUrl AppSettings::defaultSupportPageUrl()
{
    return QUrl(QStringLiteral("https://www.varnok.com/support/brumo-plus"));
}

QUrl AppSettings::defaultUpdateServerBaseUrl()
{
    return QUrl(QStringLiteral("https://download.varnok.com"));
}

QStringList AppSettings::defaultSupportedModels()
{
    return { PedalIdentity::kModel };
}

QUrl AppSettings::supportPageUrl() const
{
    return urlSetting(kSupportPageUrlKey, defaultSupportPageUrl());
}

QUrl AppSettings::updateServerBaseUrl() const
{
    // The path alone is trimmed, and of all its trailing slashes: "/a//" becomes "/a", and a bare
    // "/" becomes empty, so an appended "/Looper" never doubles the separator.
    QUrl url = urlSetting(kUpdateServerBaseUrlKey, defaultUpdateServerBaseUrl());
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

QUrl AppSettings::urlSetting(const QString& key, const QUrl& fallback) const
{
    // An absent key is the normal case and takes the fallback silently; only a stored value that
    // fails the checks is logged.
    const QVariant stored = m_settings.value(key);
    if (!stored.isValid())
        return fallback;
    const QString text = stored.toString().trimmed();
    // Strict parsing makes malformed text invalid, where the default tolerant mode would try to
    // repair it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Validity alone is not enough: "localhost/x" parses as a relative URL with no scheme, and
    // "https:/x" has a scheme but no host.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.host().isEmpty()) {
        qCWarning(lcOnline) << "setting" << key << "is not an http(s) URL:" << text << "- using" << fallback;
        return fallback;
    }
    return url;
}

std::optional<QStringList> AppSettings::supportedModels() const
{
    const QVariant stored = m_settings.value(kDeviceArrayKey);
    if (!stored.isValid())
        return std::nullopt;
    // The INI store cannot tell a one-element list from a plain string: both read back as the
    // string, so a string counts as a list of one.
    if (stored.typeId() == QMetaType::QString)
        return QStringList { stored.toString() };
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() == QMetaType::QVariantList) {
        QStringList models;
        for (const QVariant& v : stored.toList()) {
            // One entry that is not text rejects the whole list, so callers never get a partial
            // set of models.
            if (v.typeId() != QMetaType::QString) {
                qCWarning(lcDevice) << kDeviceArrayKey << "holds a value that is not text:" << v;
                return std::nullopt;
            }
            models.append(v.toString());
        }
        return models;
    }
    qCWarning(lcDevice) << kDeviceArrayKey << "does not hold a list of model names:" << stored;
    return std::nullopt;
}

AppSettings::Playback AppSettings::playback() const
{
    Playback playback;
    bool ok = false;
    const double volume = m_settings.value(kPlaybackVolumeKey).toDouble(&ok);
    // Both ends count as in range: 0 and 100 are taken, 100.5 leaves the default. A NaN fails both
    // comparisons and leaves it too.
    if (ok && volume >= 0.0 && volume <= 100.0)
        playback.volume = volume;
    const QVariant muted = m_settings.value(kPlaybackMutedKey);
    // The INI store gives back the text it wrote.
    const QString text = muted.toString();
    // Anything but these two exact words, "1" or an absent key included, leaves the default; a bad
    // volume does not affect this value, nor the other way round.
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        playback.muted = text == QLatin1String("true");
    return playback;
}

bool AppSettings::repeat() const
{
    // The INI store gives back the text it wrote.
    return m_settings.value(kPlaybackRepeatKey).toString() == QLatin1String("true");
}

void AppSettings::storeRepeat(QSettings& settings, bool on)
{
    settings.setValue(kPlaybackRepeatKey, on);
}

void AppSettings::storePlayback(QSettings& settings, const Playback& playback)
{
    // No range check happens here; playback() applies it when the value is read back.
    settings.setValue(kPlaybackVolumeKey, playback.volume);
    settings.setValue(kPlaybackMutedKey, playback.muted);
}

bool AppSettings::firmwareUpdateUnfinished() const
{
    // The INI store gives back the text it wrote.
    const QVariant value = m_settings.value(kFirmwareUpdateUnfinishedKey);
    return value.toString() == QLatin1String("true") || (value.typeId() == QMetaType::Bool && value.toBool());
}

void AppSettings::storeFirmwareUpdateUnfinished(QSettings& settings, bool unfinished)
{
    // Clearing removes the key instead of storing false, since an absent key already reads as not
    // unfinished.
    if (unfinished)
        settings.setValue(kFirmwareUpdateUnfinishedKey, true);
    else
        settings.remove(kFirmwareUpdateUnfinishedKey);
    // A program killed in the middle of the update must find it at its next start.
    settings.sync();
}
