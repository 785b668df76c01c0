#pragma once

// A pedal volume made by hand in a temporary folder, for the bank tests of every folder.

#include "TestSupport.h"
#include "formats/TrackRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <sndfile.h>

class VolumeFixture {
public:
    // sub: an optional folder inside the temporary one, to get spaces or other characters
    // into the volume path.
    explicit VolumeFixture(const QString& sub = QString())
    {
        m_root = sub.isEmpty() ? m_dir.path() : m_dir.filePath(sub);
        QDir().mkpath(m_root);
    }

    const QString& root() const { return m_root; }
    QString bank(const QString& code) const { return m_root + QLatin1Char('/') + code; }

    QString addBank(const QString& code) const
    {
        QDir().mkpath(bank(code));
        return bank(code);
    }
    // A bank with a record named `name` (as an import writes it) and optionally a loop.
    QString addBank(const QString& code, const QString& name, double loopSeconds = -1, int row = 0) const
    {
        addBank(code);
        writeRecord(code, TrackRecord::forImport(row, 0, name).toBytes());
        if (loopSeconds >= 0)
            writeLoop(code, loopSeconds);
        return bank(code);
    }
    bool writeRecord(const QString& code, const QByteArray& bytes) const
    {
        return testsupport::writeAll(bank(code) + QLatin1Char('/') + code + QStringLiteral(".INF"), bytes);
    }
    QByteArray record(const QString& code) const
    {
        return testsupport::readAll(bank(code) + QLatin1Char('/') + code + QStringLiteral(".INF"));
    }
    // A silent loop of exactly `seconds` at a low rate, so long loops stay small.
    bool writeLoop(const QString& code, double seconds, int rate = 1000) const
    {
        return testsupport::writeSound(bank(code) + QStringLiteral("/LOOPER.WAV"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
            rate, 1, std::vector<double>(static_cast<size_t>(seconds * rate + 0.5), 0.0));
    }
    QString loopPath(const QString& code) const { return bank(code) + QStringLiteral("/LOOPER.WAV"); }

    // Every file below the root with a hash of its content: to show that nothing was written.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(m_root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            const QFileInfo info(p);
            QByteArray value = info.isDir()
                ? QByteArray("dir")
                : QCryptographicHash::hash(testsupport::readAll(p), QCryptographicHash::Sha1);
            value += QByteArray::number(info.lastModified().toMSecsSinceEpoch());
            files.insert(p, value);
        }
        return files;
    }

    // The name field of a record: bytes 19..50.
    static QByteArray nameField(const QByteArray& record) { return record.mid(19, 32); }

private:
    QTemporaryDir m_dir;
    QString m_root;
};
