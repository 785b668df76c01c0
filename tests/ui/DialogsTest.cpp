/*
 * Drives real Qt message boxes and file panels, and once a scripted substitute that records its
 * alerts. A message box blocks its caller in a nested event loop, so the answer is arranged with
 * onNextMessageBox before the call that opens the box. File panels return at once and report
 * through a completion, so those tests fetch the panel from its parent window, select a file and
 * accept or reject it. The folder test works on stored settings and removes its keys before and
 * after.
 */
#include "TestSupport.h"
#include "platform/ScriptedDialogs.h"
#include "platform/XYAlert.h"
#include "ui/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the next modal message box that appears (from inside its event loop).
void onNextMessageBox(std::function<void(QMessageBox*)> act)
{
    // Has no parent and deletes itself once a box was found. It goes on polling until then, so
    // each call needs a box that really opens.
    auto* poll = new QTimer;
    // Captures by value, since the enclosing function has returned long before the first tick.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before act runs: act may enter an event loop itself, and another tick would
            // then handle the same box twice. deleteLater is used because this code runs inside
            // the timer's own signal.
            poll->stop();
            poll->deleteLater();
            act(box);
        }
    });
    poll->start(10);
}

// Matches the whole text and returns null if no button has it. Callers click the result directly,
// so they must pass a title the alert really has.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title)
            return b;
    return nullptr;
}

TEST(XYAlert, ShowsAWarningWithOneOkButton)
{
    ScriptedDialogs dialogs;
    XYAlert(dialogs).setNameTitle(QString(), QStringLiteral("Please select a folder."));
    // An assertion that ends the test, because first() on an empty list is undefined.
    ASSERT_EQ(dialogs.alerts.size(), 1);
    const Dialogs::Alert& a = dialogs.alerts.first();
    EXPECT_EQ(a.style, Dialogs::Style::Warning);
    // The empty title stays an empty headline; the sentence travels as informative text.
    EXPECT_EQ(a.messageText, QString());
    EXPECT_EQ(a.informativeText, QStringLiteral("Please select a folder."));
    EXPECT_EQ(a.buttons, QStringList { QStringLiteral("OK") });
}

TEST(QtDialogs, XYAlertOnQtShowsTheTextAndReturnsAfterOk)
{
    QtDialogs dialogs;
    QString shownText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Capturing locals by reference works because the box opens and closes within the setNameTitle
    // call below.
    onNextMessageBox([&](QMessageBox* box) {
        shownText = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        // Without this click the nested event loop would not end and setNameTitle would not
        // return.
        buttonTitled(box, QStringLiteral("OK"))->click();
    });
    XYAlert(dialogs).setNameTitle(QString(), QStringLiteral("Please select a folder."));
    // With no headline, the informative text becomes the main text of the box.
    EXPECT_EQ(shownText, QStringLiteral("Please select a folder."));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QStringList { QStringLiteral("OK") });
}

TEST(QtDialogs, RunAlertAnswersWithTheIndexOfThePressedButton)
{
    QtDialogs dialogs;
    Dialogs::Alert alert;
    alert.informativeText = QStringLiteral("A new update of the app is available. Update now?");
    alert.buttons = { QStringLiteral("Update"), QStringLiteral("Later") };

    onNextMessageBox([](QMessageBox* box) { buttonTitled(box, QStringLiteral("Later"))->click(); });
    // The answer is the position in alert.buttons, not Qt's own button code: Update is 0 and Later
    // is 1.
    EXPECT_EQ(dialogs.runAlert(alert), 1);
    onNextMessageBox([](QMessageBox* box) { buttonTitled(box, QStringLiteral("Update"))->click(); });
    EXPECT_EQ(dialogs.runAlert(alert), 0);
    // Escape answers like the last button.
    onNextMessageBox([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(dialogs.runAlert(alert), 1);
}

// A question whose last button is the unsafe one ("Quit anyway?" during a firmware update)
// names its safe answer: Escape, closing the box and the default all give it.
TEST(QtDialogs, ANamedSafeAnswerIsWhatEscapeAndClosingGive)
{
    QtDialogs dialogs;
    Dialogs::Alert alert;
    alert.messageText = QStringLiteral("Quit anyway?");
    alert.buttons = { QStringLiteral("No"), QStringLiteral("Yes") };
    // Index of "No". Without it Escape would answer like the last button, here 1, as the test
    // above shows.
    alert.escapeButton = 0;

    onNextMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.runAlert(alert), 0);
    onNextMessageBox([](QMessageBox* box) { box->close(); });
    EXPECT_EQ(dialogs.runAlert(alert), 0);
    // Return presses the default button, so this shows that the named answer is the default too.
    onNextMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(dialogs.runAlert(alert), 0);
    onNextMessageBox([](QMessageBox* box) { buttonTitled(box, QStringLiteral("Yes"))->click(); });
    EXPECT_EQ(dialogs.runAlert(alert), 1);
}

TEST(QtDialogs, HeadlineIsEscapedNotInterpreted)
{
    QtDialogs dialogs;
    QString shown;
    onNextMessageBox([&](QMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    Dialogs::Alert alert;
    alert.messageText = QStringLiteral("<i>Error</i>");
    alert.informativeText = QStringLiteral("body");
    dialogs.runAlert(alert);
    // The angle brackets must arrive as entities. Left alone, they would be read as rich text: the
    // word would turn italic and the tags would vanish from the message.
    EXPECT_TRUE(shown.contains(QStringLiteral("&lt;i&gt;Error&lt;/i&gt;")));
}

// Collects what the completion reports; calls shows whether it ran once, not at all or repeatedly.
// done() captures this, so the fixture must stay in place while a panel is open.
struct PanelFixture {
    QWidget window;
    QtDialogs dialogs { &window };
    QTemporaryDir dir;
    int calls = 0;
    bool ok = false;
    QString path;
    PanelFixture()
    {
        window.resize(400, 300);
        window.show();
    }
    Dialogs::PanelDone done()
    {
        return [this](bool o, const QString& p) {
            ++calls;
            ok = o;
            path = p;
        };
    }
    // Works because the panel is a child of the window. Null as long as no panel has been opened.
    QFileDialog* dialog() const { return window.findChild<QFileDialog*>(); }
};

TEST(QtDialogs, OpenPanelIsAWindowModalSheetAnsweringThroughItsCompletion)
{
    PanelFixture f;
    const QString file = f.dir.filePath(QStringLiteral("loop.wav"));
    // The file has to exist, or the open panel would refuse to accept it.
    testsupport::writeAll(file, "RIFF");
    Dialogs::OpenPanel panel;
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("wav") } } };
    f.dialogs.beginOpenPanel(panel, f.done());
    EXPECT_EQ(f.calls, 0) << "the caller is not blocked";
    QFileDialog* d = f.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    // Each extension is listed in both cases, so wav becomes *.wav and *.WAV, for matching that is
    // case sensitive.
    EXPECT_EQ(d->nameFilters(), QStringList { QStringLiteral("WAV (*.wav *.WAV)") });
    d->selectFile(file);
    // QFileDialog::accept is protected. The cast reaches it through QDialog's public virtual, so
    // the file dialog's own checks still run.
    static_cast<QDialog*>(d)->accept();
    EXPECT_EQ(f.calls, 1);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.path, file);
}

TEST(QtDialogs, CancelledPanelAnswersNotOk)
{
    PanelFixture f;
    f.dialogs.beginOpenPanel({}, f.done());
    ASSERT_NE(f.dialog(), nullptr);
    f.dialog()->reject();
    // Cancelling also runs the completion, once, with false and an empty path, so a caller can
    // always finish its work there.
    EXPECT_EQ(f.calls, 1);
    EXPECT_FALSE(f.ok);
    EXPECT_TRUE(f.path.isEmpty());
}

TEST(QtDialogs, SavePanelAsksBeforeReplacingAndAddsTheExtension)
{
    PanelFixture f;
    const QString existing = f.dir.filePath(QStringLiteral("Intro.wav"));
    testsupport::writeAll(existing, "old");
    Dialogs::SavePanel panel;
    panel.proposedName = QStringLiteral("Intro");
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("wav") } } };
    f.dialogs.beginSavePanel(panel, f.done());
    QFileDialog* d = f.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("wav"));
    d->setDirectory(f.dir.path());

    // Declining the replacement keeps the panel open and answers nothing.
    int asked = 0;
    // Arranged before accept(), which opens the replace question in a nested loop and returns only
    // after it was answered.
    onNextMessageBox([&](QMessageBox* box) {
        ++asked;
        // Falls back to reject() if the box has no standard No button, so the test cannot hang
        // here.
        box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
    });
    d->selectFile(existing);
    static_cast<QDialog*>(d)->accept();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.calls, 0);
    EXPECT_EQ(testsupport::readAll(existing), "old");

    onNextMessageBox([&](QMessageBox* box) {
        ++asked;
        box->button(QMessageBox::Yes)->click();
    });
    d->selectFile(existing);
    static_cast<QDialog*>(d)->accept();
    EXPECT_EQ(asked, 2);
    // One call in total: the declined attempt added none.
    EXPECT_EQ(f.calls, 1);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.path, existing);
}

} // namespace

namespace {

// Opens a panel, accepts `path` in it and returns the folder the panel had opened in.
QString pickThrough(QtDialogs& dialogs, QWidget& window, Dialogs::OpenPanel panel, const QString& path)
{
    // The completion is empty because only the folder the panel starts in matters here.
    dialogs.beginOpenPanel(panel, [](bool, const QString&) {});
    QFileDialog* d = nullptr;
    // Panels from earlier calls can still be hidden children of the window, so the visible one is
    // the one just opened.
    for (QFileDialog* f : window.findChildren<QFileDialog*>())
        if (f->isVisible())
            d = f;
    // No folder equals this text, so the caller's comparison fails with a readable reason.
    if (!d)
        return QStringLiteral("no panel");
    // Read before setDirectory changes it. The canonical form resolves symbolic links, which a
    // temporary folder's path may contain.
    const QString openedIn = QDir(d->directory()).canonicalPath();
    // An empty path only looks: the panel is cancelled, and the folder it opened in is still
    // returned.
    if (path.isEmpty()) {
        d->reject();
    } else {
        d->setDirectory(QFileInfo(path).absolutePath());
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
    }
    QCoreApplication::processEvents();
    return openedIn;
}

// A firmware image picked in its panel does not move the import panel's folder, and each panel
// opens again where its own last pick was.
TEST(QtDialogs, TheFirmwarePanelKeepsAFolderOfItsOwn)
{
    // Settings outlast the test run, so a folder stored earlier could decide the result.
    for (const char* key : { QtDialogs::kOpenFolderKey, QtDialogs::kFirmwareFolderKey })
        QSettings().remove(QLatin1String(key));
    QTemporaryDir dir;
    const QString loops = dir.filePath(QStringLiteral("loops"));
    const QString images = dir.filePath(QStringLiteral("images"));
    QDir().mkpath(loops);
    QDir().mkpath(images);
    testsupport::writeAll(loops + QStringLiteral("/a.wav"), "RIFF");
    testsupport::writeAll(images + QStringLiteral("/fw.bin"), "brumo+");
    QWidget window;
    QtDialogs dialogs(&window);
    Dialogs::OpenPanel audio;
    Dialogs::OpenPanel firmware;
    firmware.firmware = true;

    // Two picks store the folders, then two cancelled panels read them back. With one shared key
    // the audio panel would open in images, the folder picked last.
    pickThrough(dialogs, window, audio, loops + QStringLiteral("/a.wav"));
    pickThrough(dialogs, window, firmware, images + QStringLiteral("/fw.bin"));
    EXPECT_EQ(pickThrough(dialogs, window, audio, {}), QDir(loops).canonicalPath());
    EXPECT_EQ(pickThrough(dialogs, window, firmware, {}), QDir(images).canonicalPath());
    for (const char* key : { QtDialogs::kOpenFolderKey, QtDialogs::kFirmwareFolderKey })
        QSettings().remove(QLatin1String(key));
}

} // namespace
