#include "AboutBox.h"

#include "platform/Dialogs.h"

#include <QMessageBox>
#include <QStringList>
#include <sndfile.h>
#include <soxr.h>

namespace {

const char* const kLicence = "Licence: MIT (see the LICENSE file).";

QStringList libraries(const QStringList& backendLibraries)
{
    QStringList out;
    out << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    out << QString::fromLatin1(sf_version_string()); // "libsndfile-1.2.0"
    out << QString::fromLatin1(soxr_version()); // "libsoxr-0.1.3"
    // libplist tells its version only to the build.
    out << QStringLiteral("libplist %1").arg(QStringLiteral(BRUMO_PLIST_VERSION));
    out << backendLibraries;
    return out;
}

} // namespace

QString AboutBox::text(const QStringList& backendLibraries)
{
    QString libs;
    for (const QString& l : libraries(backendLibraries))
        libs += QStringLiteral("<li>%1</li>").arg(l.toHtmlEscaped());
    return QStringLiteral("<h3>Brumo %1</h3>"
                          "<p>The desktop companion of the VARNOK Brumo+ looper pedal.</p>"
                          "<p>%2</p>"
                          "<p>Built with:</p><ul>%3</ul>")
        .arg(QStringLiteral(BRUMO_VERSION), QString::fromUtf8(kLicence).toHtmlEscaped(), libs);
}

void AboutBox::show(QWidget* parent, Dialogs* dialogs, const QStringList& backendLibraries)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("About Brumo"));
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setIconPixmap(
        QPixmap(QStringLiteral(":/images/brumo.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setTextFormat(Qt::RichText);
    box.setText(text(backendLibraries));
    box.setStandardButtons(QMessageBox::Ok);
    std::optional<ModalGate::Raised> waiting;
    if (dialogs)
        waiting.emplace(dialogs->modalGate());
    box.exec();
}
