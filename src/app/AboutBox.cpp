#include "AboutBox.h"

#include "platform/Dialogs.h"

#include <QMessageBox>
#include <QStringList>
#include <sndfile.h>
#include <soxr.h>

namespace {

// LEAD: the licence Brumo ships under has not been decided in this repository (no LICENSE
// file); replace this line when it is.
const char* const kLicence = "Licence: not yet stated — see the LICENSE file when the project adds one.";

QStringList libraries()
{
    QStringList out;
    out << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    out << QString::fromLatin1(sf_version_string()); // "libsndfile-1.2.0"
    out << QString::fromLatin1(soxr_version()); // "libsoxr-0.1.3"
    // LEAD: add hidapi (hid_version_str()) and libplist once they are linked into brumo.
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
