/*
 * Runs a check against the update server for the connected pedal. downloadPlist() fetches the
 * manifest, evaluateManifest() chooses between announcing a newer application and fetching a logo,
 * and acceptLogo() and finishLogo() put that logo in place. Both downloads come back through
 * downloadFinished(), which tells them apart by local path. The pedal can leave between these
 * steps, so the model and the paths built from it are worked out afresh instead of being stored. A
 * step that settles the check calls end(), which emits checkEnded.
 */
#include "ManifestCheck.h"

#include "FirstRun.h"
#include "LogoImage.h"
#include "PropertyList.h"
#include "device/AppSettings.h"
#include "device/BrumoModel.h"
#include "device/ConnectionState.h"
#include "platform/Logging.h"
#include "platform/ModalGate.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A name that stays one folder below device/ whatever it holds.
bool isPlainFileName(const QString& name)
{
    // The name becomes part of device/<name>/Logo.png: ".." would lead out of device/, and a zero
    // character would cut the path short in a C call such as std::rename.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace

ManifestCheck::ManifestCheck(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

std::optional<QString> ManifestCheck::currentModel() const
{
    const ConnectionState* state = m_services.state;
    if (!state || !state->DidDconnectVolume() || !state->DADeviceModel())
        return std::nullopt;
    const QString model = *state->DADeviceModel();
    if (!isPlainFileName(model))
        return std::nullopt;
    // Without settings, or with no list stored in them, the built-in list of models decides.
    const QStringList supported = m_services.settings
        ? AppSettings(*m_services.settings).supportedModels().value_or(AppSettings::defaultSupportedModels())
        : AppSettings::defaultSupportedModels();
    if (!supported.contains(model))
        return std::nullopt;
    return model;
}

QUrl ManifestCheck::manifestUrl() const
{
    QUrl url = m_serverOverride ? *m_serverOverride
                                : (m_services.settings ? AppSettings(*m_services.settings).updateServerBaseUrl()
                                                       : AppSettings::defaultUpdateServerBaseUrl());
    QString path = url.path();
    // Base paths "/a" and "/a//" both become "/a" before the manifest's path is added.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + ManifestUrlPath);
    return url;
}

QString ManifestCheck::manifestPath() const
{
    return m_services.resourceDir + QStringLiteral("/device/main_server.plist");
}

QString ManifestCheck::stagedLogoPath() const
{
    const QString logo = modelLogoPath();
    // The download waits in the same folder as the logo it is to replace, so the final rename
    // stays within one directory. Without a current model the path is empty.
    return logo.isEmpty() ? QString() : logo + QStringLiteral(".download");
}

QString ManifestCheck::modelLogoPath() const
{
    const auto model = currentModel();
    return model ? QStringLiteral("%1/device/%2/Logo.png").arg(m_services.resourceDir, *model) : QString();
}

// Turns the manifest's version into short text fit for showing: leading digits and points, at most
// 16 characters, with no point at the end. "2.1 beta" gives "2.1" and "2." gives "2"; "v2" and
// ".5" give an empty string, as does a value that is neither number nor string.
QString ManifestCheck::offeredVersion(const QVariant& value)
{
    constexpr qsizetype kLongest = 16;
    const bool isNumber = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
        || value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
        || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong;
    if (!isNumber && value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString().trimmed();
    QString version;
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (version.size() == kLongest || (!digit && c != QLatin1Char('.')))
            break;
        version.append(c);
    }
    while (version.endsWith(QLatin1Char('.')))
        version.chop(1);
    return version.isEmpty() || !version.front().isDigit() ? QString() : version;
}

// Reads a version as a number for comparison. Leading spaces are skipped and the second point ends
// the number, so "1.0.0" gives 1.0 and "2.1.7" gives 2.1. Text without a leading number, or a
// value of another type, gives 0, which is never above the application's own version.
float ManifestCheck::leadingNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toFloat();
    case QMetaType::QString:
        break;
    default:
        return 0.0f;
    }
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    QByteArray number;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            number.append(static_cast<char>(c.unicode()));
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            number.append('.');
        } else {
            break;
        }
    }
    float result = 0.0f;
    const auto [end, ec] = std::from_chars(number.constData(), number.constData() + number.size(), result);
    (void)end;
    // from_chars leaves the result untouched here, so without this case a huge version would count
    // as 0.
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<float>::infinity();
    return ec == std::errc() ? result : 0.0f;
}

// Image versions are compared by this one code unit: "B2" gives 66 and "@" gives 64. A missing,
// empty or non-string version gives 0, so a server without one is never newer, and any real
// version is newer than none held.
char16_t ManifestCheck::firstCode(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return 0;
    const QString text = value.toString();
    return text.isEmpty() ? 0 : text.at(0).unicode();
}

QUrl ManifestCheck::secureSupportPage(QUrl url)
{
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        url.setScheme(QStringLiteral("https"));
        // An explicit port 80 belongs to plain http and would be wrong for https; other explicit
        // ports, such as 8080, are kept.
        if (url.port() == 80)
            url.setPort(-1);
    }
    return url;
}

void ManifestCheck::downloadPlist()
{
    const auto model = currentModel();
    if (!model) {
        end(Outcome::Failed, QStringLiteral("no supported pedal is connected"));
        return;
    }
    // Reset for each check, so that a failed download does not carry over an unreadable manifest
    // from the check before.
    m_manifestReadable = true;
    const QString folder = QStringLiteral("%1/device/%2").arg(m_services.resourceDir, *model);
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        qCWarning(lcOnline) << "cannot create" << folder;
    download(manifestUrl().toString(QUrl::FullyEncoded), manifestPath(), kMaxManifestBytes);
}

void ManifestCheck::download(const QString& url, const QString& localPath, qint64 maxBytes)
{
    // The completion may come after this object or the gate is gone, hence the guarded pointers.
    // The flag remembers whether there was a gate at all: without one the completion runs
    // directly, but if the gate has since been destroyed it is dropped rather than run ungated.
    QPointer<ManifestCheck> self(this);
    QPointer<ModalGate> gate(m_services.gate);
    const bool gated = m_services.gate != nullptr;
    ServerDownload::Limits limits;
    limits.maxBytes = maxBytes;
    BrumoModel::firmwarebinDownload(
        url, localPath,
        [self, gate, gated](const QString& path, const QString& location, const std::optional<QString>& error) {
            auto finished = [self, path, location, error] {
                if (self)
                    self->downloadFinished(path, location, error);
            };
            // An offer must not open over the firmware prompt or another box: the completion
            // waits for them like the window's other events.
            if (gated && gate)
                gate->run(std::move(finished));
            else if (!gated)
                finished();
        },
        limits);
}

void ManifestCheck::downloadFinished(
    const QString& localPath, const QString& location, const std::optional<QString>& error)
{
    if (error) {
        qCInfo(lcOnline) << "update server:" << *error;
        end(Outcome::Failed, *error);
        return;
    }
    if (localPath == manifestPath()) {
        evaluateManifest(location);
        return;
    }
    // The staged path is computed for the pedal connected now, so a logo fetched for another model
    // does not match and is not stored under the wrong name.
    const QString staged = stagedLogoPath();
    if (!staged.isEmpty() && localPath == staged) {
        acceptLogo(location);
        return;
    }
    // The pedal left (or changed) while this file was on its way.
    qCDebug(lcOnline) << "ignoring the download of" << localPath;
    // The file is recognised by its ending, because the model it was meant for may no longer be
    // known.
    if (localPath.endsWith(QStringLiteral("/Logo.png.download")))
        QFile::remove(location);
}

void ManifestCheck::evaluateManifest(const QString& location)
{
    QString unreadable;
    const QVariant root = PropertyList::readFile(location, kMaxManifestBytes, &unreadable);
    m_manifestReadable = unreadable.isEmpty();
    const auto model = currentModel();
    // Trace, not a warning: the outcome carries it, and brumoctl's stderr holds its own lines only.
    if (!unreadable.isEmpty())
        qCInfo(lcOnline) << "manifest:" << unreadable;
    else if (root.typeId() != QMetaType::QVariantMap)
        qCInfo(lcOnline) << "the manifest is not a dictionary";
    // With no model or no usable entry the map is empty, so the version reads as 0, no update is
    // offered, and the logo steps below decide the outcome.
    const QVariantMap entry = model ? root.toMap().value(*model).toMap() : QVariantMap();

    const float serverVersion = leadingNumber(entry.value(QStringLiteral("SoftwareVersion")));
    // A newer application comes first: the check ends here whatever the answer to the offer, and
    // the logo is not looked at.
    if (serverVersion > leadingNumber(FirstRun::AppVersion)) {
        if (m_offer) {
            const bool update = m_offer(offeredVersion(entry.value(QStringLiteral("SoftwareVersion"))));
            qCDebug(lcOnline) << "update offer answered" << (update ? UpdateButton : LaterButton);
            if (update && m_services.urlOpener) {
                const QUrl page
                    = secureSupportPage(m_services.settings ? AppSettings(*m_services.settings).supportPageUrl()
                                                            : AppSettings::defaultSupportPageUrl());
                if (!m_services.urlOpener->openUrl(page)) {
                    qCInfo(lcOnline) << "no browser could open" << page;
                    if (m_noBrowser)
                        m_noBrowser(page);
                }
            }
        }
        end(Outcome::UpdateAvailable);
        return;
    }

    const QString logoPath = modelLogoPath();
    if (logoPath.isEmpty()) {
        end(Outcome::Failed, QStringLiteral("the pedal was disconnected during the check"));
        return;
    }
    const QVariantMap logo = entry.value(QStringLiteral("Logo")).toMap();
    const char16_t serverCode = firstCode(logo.value(QStringLiteral("ImageVersion")));
    const char16_t heldCode = m_services.settings
        ? firstCode(m_services.settings->value(FirstRun::ImageVersionKey).toString())
        : char16_t(0);
    qCDebug(lcOnline) << "logo image version: server" << int(serverCode) << "held" << int(heldCode);

    // Server "B" (66) against held "A" (65) is newer. A logo file that is missing is fetched even
    // when the versions are equal.
    const bool newer = serverCode > heldCode;
    if (!newer && QFileInfo::exists(logoPath)) {
        end(Outcome::LogoCurrent);
        return;
    }
    const QVariant imagePath = logo.value(QStringLiteral("ImagePath"));
    if (imagePath.typeId() != QMetaType::QString || imagePath.toString().isEmpty()) {
        // The first cause that applies is reported, from the whole file down to the single entry.
        // The model is set here, since the logo path above was not empty.
        QString why;
        if (root.typeId() != QMetaType::QVariantMap)
            why = unreadable.isEmpty() ? QStringLiteral("the manifest is not a dictionary") : unreadable;
        else if (!root.toMap().contains(*model))
            why = QStringLiteral("the manifest has no entry for %1").arg(*model);
        else
            why = QStringLiteral("the manifest names no logo image for %1").arg(*model);
        end(Outcome::Failed, why);
        return;
    }
    download(imagePath.toString(), stagedLogoPath(), LogoImage::kMaxFileBytes);
}

void ManifestCheck::acceptLogo(const QString& location)
{
    // The logo held stays until the new one has shown that it is an image.
    if (const QString problem = LogoImage::problem(location); !problem.isEmpty()) {
        QFile::remove(location);
        qCWarning(lcOnline) << "logo not stored:" << problem;
        end(Outcome::Failed, problem);
        return;
    }
    const QString logoPath = modelLogoPath();
    // std::rename replaces the held logo in one step, whereas QFile::rename refuses a target that
    // exists.
    if (logoPath.isEmpty()
        || std::rename(QFile::encodeName(location).constData(), QFile::encodeName(logoPath).constData()) != 0) {
        // The text is built before the staged file is removed, because that call may change errno.
        const QString why = logoPath.isEmpty()
            ? QStringLiteral("the pedal was disconnected during the check")
            : QStringLiteral("cannot store %1: %2").arg(logoPath, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(location);
        end(Outcome::Failed, why);
        return;
    }
    finishLogo();
}

void ManifestCheck::finishLogo()
{
    const auto model = currentModel();
    // The manifest on disk is read again, as the logo's version was not kept during the download.
    // Storing it only now, with the logo in place, means that a failure on the way leaves the old
    // version held and the next check tries again.
    const QVariant root = PropertyList::readFile(manifestPath(), kMaxManifestBytes);
    const QVariant version = root.toMap()
                                 .value(model.value_or(QString()))
                                 .toMap()
                                 .value(QStringLiteral("Logo"))
                                 .toMap()
                                 .value(QStringLiteral("ImageVersion"));
    if (version.typeId() == QMetaType::QString && m_services.settings) {
        m_services.settings->setValue(FirstRun::ImageVersionKey, version.toString());
        m_services.settings->sync();
    } else {
        // Another check replaced the manifest meanwhile; the logo is fetched again next time.
        qCWarning(lcOnline) << "no logo image version in" << manifestPath() << "- not stored";
    }
    QFile::remove(manifestPath());
    // Announced after the file and its version are stored, so a listener that reloads the logo
    // finds the new one.
    if (m_services.center)
        emit m_services.center->updateLogoImage();
    end(Outcome::LogoDownloaded);
}

// Failures pass through here as well as successes. The notification centre is told first, without
// the outcome; checkEnded then carries the outcome and its detail.
void ManifestCheck::end(Outcome outcome, const QString& detail)
{
    if (m_services.center)
        emit m_services.center->getModleNotification();
    emit checkEnded(outcome, detail);
}
