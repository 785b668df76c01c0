/*
 * Checks how AppSettings turns an INI file into endpoint URLs, a model list and playback state,
 * and what it reports when a stored value is missing or unusable. The tests share one pattern:
 * open QSettings on the fixture's file, store something, then build an AppSettings and compare its
 * answers. Most values are written straight under the class's own keys, which lets a test plant
 * text that the class would not store itself. Where survival in the file matters, the writing
 * QSettings is destroyed before a second one reads.
 */
#include "device/AppSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no test sees settings left by another.
class AppSettingsTest : public ::testing::Test {
protected:
    // Must stay declared before `file`: members are initialized in declaration order, and `file`
    // calls filePath() on this one.
    QTemporaryDir dir;
    QString file = dir.filePath("prefs.ini");
};

TEST_F(AppSettingsTest, EndpointsDefaultToHttps)
{
    QSettings s(file, QSettings::IniFormat);
    const AppSettings settings(s);
    EXPECT_EQ(settings.supportPageUrl().scheme(), "https");
    EXPECT_EQ(settings.updateServerBaseUrl().scheme(), "https");
    EXPECT_FALSE(settings.updateServerBaseUrl().toString().endsWith('/'));
    EXPECT_EQ(settings.supportPageUrl(), AppSettings::defaultSupportPageUrl());
}

TEST_F(AppSettingsTest, StoredEndpointsAreUsedWhenTheyAreHttpUrls)
{
    struct Case {
        const char* stored;
        const char* base; // expected update server base URL
    };
    const Case cases[] = {
        { "https://mirror.example.org/brumo", "https://mirror.example.org/brumo" },
        { "https://mirror.example.org/brumo//", "https://mirror.example.org/brumo" },
        { "http://192.168.1.20:8080", "http://192.168.1.20:8080" },
        { "  https://mirror.example.org  ", "https://mirror.example.org" },
        // Not usable: the default stands.
        { "ftp://mirror.example.org", nullptr },
        { "mirror.example.org/brumo", nullptr },
        { "https://", nullptr },
        { "", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QSettings s(file, QSettings::IniFormat);
        s.setValue(AppSettings::kUpdateServerBaseUrlKey, c.stored);
        s.setValue(AppSettings::kSupportPageUrlKey, c.stored);
        const AppSettings settings(s);
        if (c.base) {
            EXPECT_EQ(settings.updateServerBaseUrl(), QUrl(c.base));
            // The support page is only trimmed, while the base also loses its trailing slashes. A
            // stored path ending in /brumo// is therefore expected as /brumo in the base and with
            // both slashes in the support page.
            EXPECT_EQ(settings.supportPageUrl(), QUrl(QString::fromLatin1(c.stored).trimmed()));
        } else {
            EXPECT_EQ(settings.updateServerBaseUrl(), AppSettings::defaultUpdateServerBaseUrl());
            EXPECT_EQ(settings.supportPageUrl(), AppSettings::defaultSupportPageUrl());
        }
    }
}

// The first run stores a one-element list; the INI store reads that back as a plain string.
TEST_F(AppSettingsTest, SupportedModelsSurviveTheStore)
{
    for (const QStringList& models :
        { QStringList { "Brumo+" }, QStringList { "Brumo+", "Brumo Mini" }, QStringList {} }) {
        {
            // The inner scope matters: destroying this QSettings writes its pending changes to the
            // file before `reread` opens it.
            QSettings s(file, QSettings::IniFormat);
            s.setValue(AppSettings::kDeviceArrayKey, models);
        }
        QSettings reread(file, QSettings::IniFormat);
        // An empty list must come back as a present but empty list. That differs from nullopt,
        // expected below for a removed key and for the number 7.
        EXPECT_EQ(AppSettings(reread).supportedModels(), std::optional<QStringList>(models));
    }
    QSettings s(file, QSettings::IniFormat);
    s.remove(AppSettings::kDeviceArrayKey);
    EXPECT_EQ(AppSettings(s).supportedModels(), std::nullopt);
    s.setValue(AppSettings::kDeviceArrayKey, 7);
    EXPECT_EQ(AppSettings(s).supportedModels(), std::nullopt);
}

// The loop volume comes back from the file as it was stored; a hand-edited or damaged value
// falls back to its default alone (50, not muted), never to a level out of the slider's range.
TEST_F(AppSettingsTest, PlaybackVolumeSurvivesTheStoreAndBadValuesFallBack)
{
    {
        QSettings s(file, QSettings::IniFormat);
        const AppSettings::Playback fresh = AppSettings(s).playback();
        EXPECT_EQ(fresh.volume, 50.0);
        EXPECT_FALSE(fresh.muted);
        AppSettings::storePlayback(s, { 37.5, true });
    }
    {
        QSettings s(file, QSettings::IniFormat);
        const AppSettings::Playback stored = AppSettings(s).playback();
        EXPECT_EQ(stored.volume, 37.5);
        EXPECT_TRUE(stored.muted);
    }

    struct Case {
        const char* volume;
        const char* muted;
        double expectedVolume;
        bool expectedMuted;
    };
    // Volume and mute are judged separately: "150" falls back to 50 while the "true" beside it
    // still mutes. Both ends of the range, 0 and 100, are kept. "nan" has its own row because it
    // can parse as a number, yet every ordered comparison with it is false, so a check written as
    // "below 0 or above 100" would let it through.
    const Case cases[] = {
        { "0", "false", 0.0, false },
        { "100", "true", 100.0, true },
        { "150", "true", 50.0, true },
        { "-3", "false", 50.0, false },
        { "loud", "yes", 50.0, false },
        { "nan", "1", 50.0, false },
        { "", "", 50.0, false },
    };
    for (const Case& c : cases) {
        QSettings s(file, QSettings::IniFormat);
        s.setValue(AppSettings::kPlaybackVolumeKey, QString::fromLatin1(c.volume));
        s.setValue(AppSettings::kPlaybackMutedKey, QString::fromLatin1(c.muted));
        const AppSettings::Playback read = AppSettings(s).playback();
        EXPECT_EQ(read.volume, c.expectedVolume) << c.volume;
        EXPECT_EQ(read.muted, c.expectedMuted) << c.muted;
    }
}

} // namespace
