#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

// The floor plan of src/: each folder may include its own files and anything on a lower floor;
// siblings never include each other. Backends see only the seam and the pedal's formats, and
// only the entry points name them.
namespace {

const QString kSrc = testsupport::sourceDir() + QStringLiteral("/src");

const QMap<QString, int>& floors()
{
    static const QMap<QString, int> table {
        { QStringLiteral("platform"), 0 },
        { QStringLiteral("formats"), 1 },
        { QStringLiteral("audio"), 2 },
        { QStringLiteral("device"), 3 },
        { QStringLiteral("firmware"), 4 },
        { QStringLiteral("online"), 4 },
        { QStringLiteral("transfer"), 4 },
        { QStringLiteral("library"), 5 },
        { QStringLiteral("ui"), 5 },
        { QStringLiteral("wiring"), 5 },
        { QStringLiteral("app"), 6 },
        { QStringLiteral("cli"), 6 },
    };
    return table;
}

const QSet<QString>& backends()
{
    static const QSet<QString> set { QStringLiteral("platform/linux"), QStringLiteral("platform/media"),
        QStringLiteral("platform/sim") };
    return set;
}

// The entry points and the one factory they share: the only files that choose backends.
bool namesBackends(const QString& file)
{
    return file == QStringLiteral("app/main.cpp") || file.startsWith(QStringLiteral("cli/"))
        || file.startsWith(QStringLiteral("wiring/"));
}

struct Include {
    QString file; // relative to src/
    QString folder; // of the file
    QString target; // the included file, relative to src/
    QString targetFolder;
};

QString folderOf(const QString& relative)
{
    return relative.section(QLatin1Char('/'), 0, -2);
}

// Every project include under src/, resolved against the including folder first, then src/.
// Generated headers (ui_*.h, moc) and system headers are not the plan's business.
QList<Include> projectIncludes(const QString& root)
{
    static const QRegularExpression re(
        QString::fromLatin1(R"re(^\s*#\s*include\s+"([^"]+)")re"), QRegularExpression::MultilineOption);
    QList<Include> out;
    QDirIterator it(
        root, { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files, QDirIterator::Subdirectories);
    const QDir src(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString file = src.relativeFilePath(path);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = re.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            const QString folder = folderOf(file);
            QString target;
            if (QFileInfo::exists(src.filePath(folder + QLatin1Char('/') + name)))
                target = QDir::cleanPath(folder + QLatin1Char('/') + name);
            else if (QFileInfo::exists(src.filePath(name)))
                target = QDir::cleanPath(name);
            else
                continue;
            out.append({ file, folder, target, folderOf(target) });
        }
    }
    return out;
}

// Why the arrow folder -> target folder breaks the plan; empty when it keeps it.
QString breach(const Include& inc)
{
    const QString& from = inc.folder;
    const QString& to = inc.targetFolder;
    if (from == to)
        return {};
    if (backends().contains(to)) {
        if (namesBackends(inc.file))
            return {};
        return QStringLiteral("only app/main.cpp, cli/ and wiring/ name a backend");
    }
    if (backends().contains(from)) {
        if (to == QStringLiteral("platform") || to == QStringLiteral("formats"))
            return {};
        return QStringLiteral("a backend sees only platform/ and formats/");
    }
    if (!floors().contains(from))
        return QStringLiteral("%1 is not on the floor plan").arg(from);
    if (!floors().contains(to))
        return QStringLiteral("%1 is not on the floor plan").arg(to);
    const int a = floors().value(from);
    const int b = floors().value(to);
    if (b < a)
        return {};
    if (b == a)
        return QStringLiteral("siblings on floor %1 never include each other").arg(a);
    return QStringLiteral("floor %1 includes floor %2 above it").arg(a).arg(b);
}

TEST(FloorPlan, EveryIncludeUnderSrcFollowsThePlan)
{
    const QList<Include> includes = projectIncludes(kSrc);
    ASSERT_GT(includes.size(), 100) << "no sources found under " << kSrc.toStdString();
    QStringList breaches;
    for (const Include& inc : includes) {
        if (const QString why = breach(inc); !why.isEmpty())
            breaches << QStringLiteral("%1 includes %2 (%3 -> %4): %5")
                            .arg(inc.file, inc.target, inc.folder, inc.targetFolder, why);
    }
    EXPECT_TRUE(breaches.isEmpty()) << breaches.join(QLatin1Char('\n')).toStdString();
}

TEST(FloorPlan, EveryFolderUnderSrcIsOnThePlan)
{
    QStringList unknown;
    QDirIterator it(kSrc, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir src(kSrc);
    while (it.hasNext()) {
        const QString folder = src.relativeFilePath(it.next());
        if (!floors().contains(folder) && !backends().contains(folder))
            unknown << folder;
    }
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(QStringLiteral(", ")).toStdString();
}

// Independent of the floor numbers: no chain of includes between folders leads back to where it
// started (a cycle that two folders on wrongly numbered floors would otherwise hide).
TEST(FloorPlan, NoCycleBetweenFolders)
{
    QMap<QString, QMap<QString, QString>> edges; // from -> to -> one file that makes the arrow
    for (const Include& inc : projectIncludes(kSrc)) {
        if (inc.folder != inc.targetFolder && !edges[inc.folder].contains(inc.targetFolder))
            edges[inc.folder][inc.targetFolder] = inc.file + QStringLiteral(" -> ") + inc.target;
    }
    QMap<QString, int> state; // 0 unseen, 1 on the path, 2 done
    QStringList path;
    QString cycle;
    std::function<bool(const QString&)> visit = [&](const QString& n) {
        state[n] = 1;
        path << n;
        for (auto it = edges[n].cbegin(); it != edges[n].cend(); ++it) {
            if (state.value(it.key()) == 1) {
                const QStringList loop = path.mid(path.indexOf(it.key()));
                cycle = loop.join(QStringLiteral(" -> ")) + QStringLiteral(" -> ") + it.key() + QStringLiteral(" (")
                    + it.value() + QStringLiteral(")");
                return true;
            }
            if (state.value(it.key()) == 0 && visit(it.key()))
                return true;
        }
        path.removeLast();
        state[n] = 2;
        return false;
    };
    for (const QString& n : edges.keys()) {
        if (state.value(n) == 0 && visit(n))
            break;
    }
    EXPECT_TRUE(cycle.isEmpty()) << cycle.toStdString();
}

} // namespace
