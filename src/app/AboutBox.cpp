#include "AboutBox.h"

#include "platform/Dialogs.h"
#include "platform/media/PcmAudioOutput.h"

#include <QMessageBox>
#include <QStringList>
#include <hidapi/hidapi.h>
#include <sndfile.h>
#include <soxr.h>

namespace {

const char* const kLicence = "Licence: MIT (see the LICENSE file).";

QStringList libraries()
{
    QStringList out;
    out << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    out << QString::fromLatin1(sf_version_string()); // "libsndfile-1.2.0"
    out << QString::fromLatin1(soxr_version()); // "libsoxr-0.1.3"
    out << QStringLiteral("hidapi %1").arg(QString::fromLatin1(hid_version_str()));
    // libplist tells its version only to the build.
    out << QStringLiteral("libplist %1").arg(QStringLiteral(BRUMO_PLIST_VERSION));
    if (const QString sound = PcmAudioOutput::soundServerLibrary(); !sound.isEmpty())
        out << sound;
    return out;
}

} // namespace

QString AboutBox::text()
{
    QString libs;
    for (const QString& l : libraries())
        libs += QStringLiteral("<li>%1</li>").arg(l.toHtmlEscaped());
    return QStringLiteral("<h3>Brumo %1</h3>"
                          "<p>The desktop companion of the VARNOK Brumo+ looper pedal.</p>"
                          "<p>%2</p>"
                          "<p>Built with:</p><ul>%3</ul>")
        .arg(QStringLiteral(BRUMO_VERSION), QString::fromUtf8(kLicence).toHtmlEscaped(), libs);
}

void AboutBox::show(QWidget* parent, Dialogs* dialogs)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("About Brumo"));
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setIconPixmap(
        QPixmap(QStringLiteral(":/images/brumo.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setTextFormat(Qt::RichText);
    box.setText(text());
    box.setStandardButtons(QMessageBox::Ok);
    std::optional<ModalGate::Raised> waiting;
    if (dialogs)
        waiting.emplace(dialogs->modalGate());
    box.exec();
}
