#include "BankCommit.h"

#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace BankCommit {

namespace {

    const QByteArray kMagic = "brumo-commit 1";

    void say(QString* why, const QString& text)
    {
        if (why)
            *why = text;
    }

    QString at(const QString& folder, const QString& name)
    {
        return folder + QLatin1Char('/') + name;
    }

    // Puts the saved copy back over `finalName` by way of a fresh temporary, so that the copy
    // itself survives until the whole bank is back. No copy: there was no old file.
    bool restore(const QString& folder, const QString& saved, const QString& finalPath, QString* why)
    {
        if (saved.isEmpty()) {
            if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath)) {
                say(why, QStringLiteral("cannot remove %1").arg(finalPath));
                return false;
            }
            return true;
        }
        QFile copy(at(folder, saved));
        if (!copy.open(QIODevice::ReadOnly)) {
            say(why, QStringLiteral("the saved copy %1 is gone: %2").arg(copy.fileName(), copy.errorString()));
            return false;
        }
        const QByteArray bytes = copy.readAll();
        SafeFile::StagedFile back(finalPath);
        return back.create(why) && back.write(bytes, why) && back.sync(why) && back.commit(why);
    }

    void removeCopies(const QString& folder, const Note& note)
    {
        for (const QString& name : { note.oldRecord, note.oldBlockMap })
            if (!name.isEmpty())
                QFile::remove(at(folder, name));
    }

} // namespace

QByteArray fingerprint(const QString& path)
{
    constexpr qint64 kEdge = 64 * 1024;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash sum(QCryptographicHash::Sha1);
    sum.addData(f.read(kEdge));
    if (f.size() > kEdge && f.seek(std::max(kEdge, f.size() - kEdge)))
        sum.addData(f.readAll());
    return QByteArray::number(f.size()) + ':' + sum.result().toHex();
}

bool isTemporaryName(const QString& name)
{
    static const QRegularExpression temporary(
        QStringLiteral("^\\.(LOOPER\\.WAV|SYS\\.SYS|BANK\\d+\\.INF)\\.[A-Za-z0-9]{6}$"));
    return temporary.match(name).hasMatch();
}

bool writeNote(const QString& bankFolder, const Note& note, QString* why)
{
    QByteArray text = kMagic + '\n';
    text += "direction " + QByteArray(note.rollBack ? "back" : "forward") + '\n';
    auto line = [&](const char* key, const QString& name) {
        text += QByteArray(key) + ' ' + (name.isEmpty() ? QByteArray("-") : LocalPath::encode(name)) + '\n';
    };
    line("record", note.record);
    line("blockmap", note.blockMap);
    line("loop", note.loop);
    line("old-record", note.oldRecord);
    line("old-blockmap", note.oldBlockMap);
    text += "loop-print " + note.loopPrint + '\n';
    SafeFile::StagedFile file(at(bankFolder, kNoteName));
    if (!file.create(why) || !file.write(text, why) || !file.sync(why) || !file.commit(why))
        return false;
    SafeFile::syncFolder(bankFolder);
    return true;
}

bool removeNote(const QString& bankFolder)
{
    const bool removed = QFile::remove(at(bankFolder, kNoteName)) || !QFileInfo::exists(at(bankFolder, kNoteName));
    SafeFile::syncFolder(bankFolder);
    return removed;
}

std::optional<Note> readNote(const QString& bankFolder, bool* invalid)
{
    if (invalid)
        *invalid = false;
    QFile file(at(bankFolder, kNoteName));
    if (!file.exists())
        return std::nullopt;
    auto reject = [&]() -> std::optional<Note> {
        if (invalid)
            *invalid = true;
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096)
        return reject();
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 7 || lines[0] != kMagic)
        return reject();
    Note note;
    bool directionSeen = false;
    for (const QByteArray& l : lines.mid(1)) {
        if (l.isEmpty())
            continue;
        const qsizetype space = l.indexOf(' ');
        if (space < 0)
            return reject();
        const QByteArray key = l.left(space);
        const QByteArray value = l.mid(space + 1);
        if (key == "direction") {
            if (value != "back" && value != "forward")
                return reject();
            note.rollBack = value == "back";
            directionSeen = true;
            continue;
        }
        if (key == "loop-print") {
            note.loopPrint = value;
            continue;
        }
        const QString name = value == "-" ? QString() : LocalPath::decode(value);
        // Only our own temporaries, by bare name: a note cannot make us rename anything else.
        if (!name.isEmpty() && !isTemporaryName(name))
            return reject();
        if (key == "record")
            note.record = name;
        else if (key == "blockmap")
            note.blockMap = name;
        else if (key == "loop")
            note.loop = name;
        else if (key == "old-record")
            note.oldRecord = name;
        else if (key == "old-blockmap")
            note.oldBlockMap = name;
        else
            return reject();
    }
    if (!directionSeen || note.loopPrint.isEmpty() || note.record.isEmpty() || note.blockMap.isEmpty()
        || note.loop.isEmpty())
        return reject();
    return note;
}

Outcome rollBack(const QString& bankFolder, const QString& code, Note note, QString* why)
{
    // From here on, whoever continues must go back too.
    if (!note.rollBack) {
        note.rollBack = true;
        if (!writeNote(bankFolder, note, why))
            return Outcome::Failed;
    }
    if (!restore(bankFolder, note.oldRecord, VolumeLayout::recordPath(bankFolder, code), why)
        || !restore(bankFolder, note.oldBlockMap, VolumeLayout::blockMapPath(bankFolder), why))
        return Outcome::Failed;
    for (const QString& staged : { note.record, note.blockMap, note.loop })
        QFile::remove(at(bankFolder, staged));
    SafeFile::syncFolder(bankFolder);
    removeNote(bankFolder);
    removeCopies(bankFolder, note);
    qCInfo(lcDevice) << "rolled back an unfinished bank write in" << bankFolder;
    return Outcome::RolledBack;
}

Outcome finish(const QString& bankFolder, const QString& code, Note note, QString* why)
{
    if (note.rollBack)
        return rollBack(bankFolder, code, note, why);
    const QString staged[] = { note.record, note.blockMap, note.loop };
    const QString finals[] = { VolumeLayout::recordPath(bankFolder, code), VolumeLayout::blockMapPath(bankFolder),
        VolumeLayout::loopPath(bankFolder) };
    // The renames happen in this order: the ones already done are the first ones.
    int firstLeft = 3;
    for (int i = 0; i < 3; ++i) {
        if (QFileInfo::exists(at(bankFolder, staged[i]))) {
            firstLeft = i;
            break;
        }
    }
    for (int i = firstLeft; i < 3; ++i) {
        if (!QFileInfo::exists(at(bankFolder, staged[i])))
            return rollBack(bankFolder, code, note, why); // a staged file was lost
    }
    // No temporary left: the loop must be the new one, or it was lost before its rename.
    if (firstLeft == 3 && fingerprint(finals[2]) != note.loopPrint)
        return rollBack(bankFolder, code, note, why);
    for (int i = firstLeft; i < 3; ++i) {
        if (!SafeFile::replaceFile(at(bankFolder, staged[i]), finals[i], why))
            return Outcome::Failed;
    }
    SafeFile::syncFolder(bankFolder);
    removeNote(bankFolder);
    removeCopies(bankFolder, note);
    qCInfo(lcDevice) << "finished an interrupted bank write in" << bankFolder;
    return Outcome::RolledForward;
}

} // namespace BankCommit
