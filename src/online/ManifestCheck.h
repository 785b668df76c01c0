#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

class ConnectionState;
class ModalGate;
class NotificationCenter;
class QSettings;
class UrlOpener;

// The check against the maker's update server that runs each time a supported pedal is
// mounted: the manifest, then either the offer of a newer application or the model's logo.
// No widgets: the window asks the offer through setUpdateOffer(), brumoctl reads checkEnded().
//
// Order of events (every path ends with "getModleNotification", which starts the bank scan):
// - downloadPlist(): creates <resources>/device/<model> and downloads the manifest
//   (<base URL>/Looper/Varnok/main_server.plist) to <resources>/device/main_server.plist.
// - A failed download (manifest or logo): "getModleNotification"; nothing else changes.
// - The manifest arrived: when the model's "SoftwareVersion" reads above 1.0, the offer is
//   asked ("Update" opens the support page over https), then "getModleNotification". Else when
//   the first code of "Logo"/"ImageVersion" is above that of `Brumo+_Image_version_key`, or no
//   logo is held, "Logo"/"ImagePath" is downloaded to <resources>/device/<model>/Logo.png;
//   otherwise "getModleNotification".
// - The logo arrived: its version goes into `Brumo+_Image_version_key`, the manifest is
//   removed, then "updateLogoImage" and "getModleNotification".
//
// The model is read from the connection state at every step, never captured: a download that
// ends after the pedal left matches no path of the current model and is ignored (no
// notification). Only the connected pedal's model name, when it is one of the supported models
// and a plain file name, ever becomes part of a path; nothing the server sends does.
class ManifestCheck : public QObject {
    Q_OBJECT
public:
    struct Services {
        ConnectionState* state = nullptr;
        NotificationCenter* center = nullptr; // none: nothing is posted
        QSettings* settings = nullptr; // the image version and the server base URL
        QString resourceDir; // the writable resource directory (holds device/)
        UrlOpener* urlOpener = nullptr; // opens the support page after "Update"
        // The window's: each download's completion waits there while a box or panel is open,
        // as every other main-thread event does. None: completions run as they come.
        ModalGate* gate = nullptr;
    };

    enum class Outcome { UpdateAvailable, LogoCurrent, LogoDownloaded, Failed };
    Q_ENUM(Outcome)

    // A manifest lists a few models in a few kilobytes; the cap keeps a hostile answer small
    // long before the property list reader sees it.
    static constexpr qint64 kMaxManifestBytes = 1024 * 1024;

    // Asked modally when the server lists a newer application, with the version it lists as
    // offeredVersion() reads it (empty when it names none fit to show); true when the user chose
    // "Update". Without one no question is asked (the outcome still says an update exists).
    using UpdateOffer = std::function<bool(const QString& version)>;
    // Told when "Update" was chosen and no browser could open the support page, with the page's
    // address, so that the user can open it by hand.
    using NoBrowser = std::function<void(const QUrl& page)>;

    static inline const QString ManifestUrlPath = QStringLiteral("/Looper/Varnok/main_server.plist");
    static inline const QString UpdateOfferText = QStringLiteral("A new update of the app is available. Update now?");
    static inline const QString UpdateButton = QStringLiteral("Update");
    static inline const QString LaterButton = QStringLiteral("Later");

    explicit ManifestCheck(Services services, QObject* parent = nullptr);

    void setUpdateOffer(UpdateOffer offer) { m_offer = std::move(offer); }
    void setNoBrowser(NoBrowser told) { m_noBrowser = std::move(told); }
    // Replaces the settings' update server base URL (brumoctl --server).
    void setServerBaseUrl(const QUrl& url) { m_serverOverride = url; }

    // Starts a check for the connected model. Without a supported pedal connected it only
    // posts "getModleNotification".
    void downloadPlist();

    // The completion of every download this check starts (public for the download's caller).
    void downloadFinished(const QString& localPath, const QString& location, const std::optional<QString>& error);

    // False once the last manifest that arrived could not be read as a property list. The
    // window goes on as the pedal's own check did (a logo held stays current); brumoctl, which
    // reports on the server, fails.
    bool manifestWasPropertyList() const { return m_manifestReadable; }

    QUrl manifestUrl() const;
    QString manifestPath() const;
    // <resources>/device/<model>/Logo.png of the connected model; empty when none is connected.
    QString modelLogoPath() const;
    // Where a new logo arrives before it has shown that it is an image.
    QString stagedLogoPath() const;
    // The connected pedal's model when it may name a folder; none otherwise.
    std::optional<QString> currentModel() const;

    // "SoftwareVersion" as a number: the leading decimal number of a string (white space
    // skipped, digits with at most one point, as a 32-bit float), a number as itself, else 0.
    static float leadingNumber(const QVariant& value);
    // The "SoftwareVersion" as it may be shown to the user: its leading digits and points
    // ("1.2.0"), at most 16 of them; empty when it starts otherwise. The server's text is not
    // trusted to be a version, so nothing else of it reaches a message.
    static QString offeredVersion(const QVariant& value);
    // The first UTF-16 code unit of a string; 0 when missing, empty or not a string.
    static char16_t firstCode(const QVariant& value);
    // The support page as it is opened: an http URL is upgraded to https.
    static QUrl secureSupportPage(QUrl url);

signals:
    // Once for each path that posted "getModleNotification" (after posting it); detail says
    // why a check failed.
    void checkEnded(ManifestCheck::Outcome outcome, const QString& detail);

private:
    void evaluateManifest(const QString& location);
    void finishLogo();
    void download(const QString& url, const QString& localPath, qint64 maxBytes);
    void acceptLogo(const QString& location);
    void end(Outcome outcome, const QString& detail = {});

    Services m_services;
    UpdateOffer m_offer;
    NoBrowser m_noBrowser;
    std::optional<QUrl> m_serverOverride;
    bool m_manifestReadable = true;
};
