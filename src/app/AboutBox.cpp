/*
 * Builds the About text as HTML and shows it in a modal message box. The version lines are
 * gathered in a fixed order, Qt first and the caller's backends last, and each becomes one list
 * item. Lines are escaped on the way, so an angle bracket in one shows as text.
 */
#include "AboutBox.h"

#include "audio/AudioLibraries.h"
#include "library/BackupLibraries.h"
#include "online/OnlineLibraries.h"
#include "platform/Dialogs.h"

#include <QMessageBox>
#include <QStringList>

namespace {

const char* const kLicence = "Licence: MIT (see the LICENSE file).";

QStringList libraries(const QStringList& backendLibraries)
{
    QStringList out;
    out << QStringLiteral("Qt %1 (Core, Gui, Widgets, DBus, Network, Multimedia)").arg(QString::fromLatin1(qVersion()));
    out << AudioLibraries::versions();
    out << OnlineLibraries::versions();
    out << BackupLibraries::versions();
    out << backendLibraries;
    return out;
}

} // namespace

QString AboutBox::text(const QStringList& backendLibraries)
{
    QString libs;
    for (const QString& l : libraries(backendLibraries))
        libs += QStringLiteral("<li>%1</li>").arg(l.toHtmlEscaped());
    // One arg() call fills all three places in a single pass, so a percent sign and digit inside a
    // library line are not taken for a place.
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
    // Stays empty without dialogs; otherwise it holds the gate raised until the function returns,
    // after exec() has ended.
    std::optional<ModalGate::Raised> waiting;
    if (dialogs)
        waiting.emplace(dialogs->modalGate());
    box.exec();
}
