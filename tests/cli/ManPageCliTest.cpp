// The manuals against the program: every command and option that `brumoctl --help` lists is
// described in brumoctl(1), and both manuals describe the work the window and the tool offer.
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A manual's text with the roff markup taken out: escapes for dashes and fonts, and the
// macros at the start of a line, so that words can be searched as a reader sees them.
QString manualText(const QString& name)
{
    QFile file(testsupport::sourceDir() + QStringLiteral("/resources/man/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.replace(QStringLiteral("\\&"), QString());
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    text.remove(QRegularExpression(QStringLiteral(R"(^\.[A-Z]{1,2}\b *)"), QRegularExpression::MultilineOption));
    text.remove(QLatin1Char('"'));
    return text;
}

// The commands of `brumoctl --help`: each synopsis as the column before its summary.
QStringList helpSynopses(const QString& help)
{
    QStringList out;
    const QString list = help.mid(help.indexOf(QStringLiteral("Commands:\n")) + 10);
    for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype gap = line.lastIndexOf(QStringLiteral("  "));
        if (gap > 0)
            out.append(line.left(gap).trimmed());
    }
    return out;
}

// "firmware check FILE" -> "firmware check"; "import [--normalize LUFS] BANK FILE..." -> "import".
QString commandOf(const QString& synopsis)
{
    QStringList words;
    for (const QString& w : synopsis.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (w.startsWith(QLatin1Char('[')) || w.startsWith(QLatin1Char('-')) || w.at(0).isUpper())
            break;
        words.append(w);
    }
    return words.join(QLatin1Char(' '));
}

TEST(ManPages, BrumoctlDescribesEveryCommandAndOptionOfItsHelp)
{
    const auto r = testsupport::runBrumoctl({ QStringLiteral("--help") });
    ASSERT_EQ(r.exitCode, 0);
    const QString help = QString::fromUtf8(r.out);
    const QString manual = manualText(QStringLiteral("brumoctl.1"));
    ASSERT_FALSE(manual.isEmpty());
    const qsizetype commandsSection = manual.indexOf(QStringLiteral("\nCOMMANDS\n"));
    ASSERT_GE(commandsSection, 0);
    const QStringList synopses = helpSynopses(help);
    ASSERT_GT(synopses.size(), 10) << help.toStdString();
    for (const QString& synopsis : synopses) {
        SCOPED_TRACE(synopsis.toStdString());
        const QString command = commandOf(synopsis);
        ASSERT_FALSE(command.isEmpty());
        // Described as a command: at the start of a line of the COMMANDS section.
        const QRegularExpression described(
            QStringLiteral("^%1( |$)").arg(QRegularExpression::escape(command)), QRegularExpression::MultilineOption);
        EXPECT_TRUE(described.match(manual.mid(commandsSection)).hasMatch());
    }
    // Every option the help names, the global ones included.
    const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    for (auto it = option.globalMatch(help); it.hasNext();) {
        const QString name = it.next().captured();
        EXPECT_TRUE(manual.contains(name)) << name.toStdString();
    }
}

// What the gig-day user looks up: each is in the manual of the program that offers it.
TEST(ManPages, DescribeTheWorkOfTheWindowAndTheTool)
{
    struct Case {
        const char* manual;
        QStringList words;
    };
    const Case cases[] = {
        { "brumo.1",
            { QStringLiteral("Back up"), QStringLiteral("Restore"), QStringLiteral("swap"), QStringLiteral("copy"),
                QStringLiteral("levels"), QStringLiteral("Repeat"), QStringLiteral("normalise"),
                QStringLiteral("Upgrade"), QStringLiteral("its peaks limit the gain"),
                QStringLiteral("not such an image") } },
        { "brumoctl.1",
            { QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("swap"), QStringLiteral("copy"),
                QStringLiteral("levels"), QStringLiteral("--normalize"), QStringLiteral("its peaks limit the gain"),
                QStringLiteral("not a firmware image for the Brumo+"), QStringLiteral("firmware update") } },
    };
    for (const Case& c : cases) {
        const QString manual = manualText(QString::fromLatin1(c.manual));
        ASSERT_FALSE(manual.isEmpty()) << c.manual;
        // Words wrap at any space in the source.
        const QString flat = manual.simplified();
        for (const QString& w : c.words)
            EXPECT_TRUE(flat.contains(w, Qt::CaseInsensitive)) << c.manual << ": " << w.toStdString();
    }
}

} // namespace
