#pragma once

#include <QString>

class QSettings;

// The per-user set-up that runs once for each application version: the supported-model list,
// the logo image version and the product folder in Documents. Settings and paths are handed
// in, so tests run it against a scratch store and scratch folders.
class FirstRun {
public:
    static inline const QString AppVersion = QStringLiteral("1.0.0");
    static inline const QString LastRunVersionKey = QStringLiteral("last_run_version_key");
    static inline const QString DeviceArrayKey = QStringLiteral("device_array_key");
    static inline const QString ImageVersionKey = QStringLiteral("Brumo+_Image_version_key");
    static inline const QString ProductName = QStringLiteral("Brumo+");
    static inline const QString InitialImageVersion = QStringLiteral("@");

    struct Paths {
        QString documents; // the user's Documents folder, no trailing separator
        QString resourceDir; // the writable resource directory (holds device/)
    };

    FirstRun(QSettings& settings, Paths paths);

    // True when the set-up ran during this call, false when this version had already run it.
    // Folder and copy failures do not stop it: the preferences are written all the same.
    bool isAppFirstRun();

    // The application's real locations: Documents from QStandardPaths, the resource directory
    // from writableResourceDir(), seeded with the logo version held in `settings`.
    static Paths systemPaths(const QSettings& settings);

    // Where the read-only device/ folder that ships with the application lives: $BRUMO_RESOURCE_DIR,
    // else <exe dir>/../share/brumo, else the source tree's resources/ (developer builds).
    static QString shippedResourceDir();

    // The writable resource directory (AppDataLocation), seeded from the shipped one on first
    // use. Downloads of the manifest and of logos go here.
    static QString writableResourceDir(const QSettings& settings);

    // Copies every file of <shipped>/device that is missing under <writable>/device. Files
    // already there (a downloaded logo, say) are kept. A model's Logo.png is not copied back
    // once `heldImageVersion` is above InitialImageVersion: the logo held was a download, and
    // the shipped one under that version would keep the next check from fetching it again.
    // Returns false when a copy failed.
    static bool seedResourceDir(
        const QString& shipped, const QString& writable, const QString& heldImageVersion = QString());

private:
    QSettings& m_settings;
    Paths m_paths;
};
