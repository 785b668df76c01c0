#pragma once

#include "formats/TrackRecord.h"
#include "platform/ServerDownload.h"

#include <QMap>
#include <QString>
#include <optional>

// One bank of the pedal as the last scan found it. A plain value: copying it (mutableCopy)
// gives an independent bank model with the same record bytes, paths and loop entry.
class BrumoModel {
public:
    // The track record; all zero until the record file is read.
    TrackRecord infor;
    // Carried for the pedal's format; no flow sets them.
    bool MAVMusicExist = false;
    qint32 mSampleRate = 0;
    qint32 mBitsPerChannel = 0;
    qint32 mChannelsPerFrame = 0;
    // The bank folder name, e.g. "BANK3".
    QString FolderMusicName;
    // The bank folder path: "<volume root>/BANK3", no trailing separator.
    QString MusicStr;
    // The loop entry, present only when the bank folder holds LOOPER.WAV: "name" (LOOPER),
    // "time" (seconds, "%f") and "url" (percent-escaped file URL of LOOPER.WAV).
    std::optional<QMap<QString, QString>> musicDicInfor;
    // The last scan found an interrupted write of this bank that it could not finish (a second
    // fault while it tried). The bank is shown empty and cannot be renamed until a later scan
    // settles it; its files are a record of one write beside a loop of another.
    bool unfinished = false;

    BrumoModel mutableCopy() const { return *this; }

    // The bank number taken from FolderMusicName; none when it is not a bank code.
    std::optional<int> bankNumber() const;
    QString recordPath() const;
    QString loopPath() const;
    // The "time" of the loop entry; "0" when the bank holds no loop.
    QString timeText() const;

    // The loop entry for a LOOPER.WAV at loopPath with the given duration.
    static QMap<QString, QString> loopEntry(const QString& loopPath, double seconds);

    // Renaming: puts the name into the record (the bytes after its terminator keep their
    // values) and rewrites the whole 51-byte record file: staged in the bank folder and renamed
    // over the name. A record name that is not a plain file (VolumeFile: a link, a FIFO, a
    // hard link) is refused, with `error` naming it. When the file cannot be written the
    // record in memory is left as it was, so the bank shows what the pedal holds. Logs
    // "create file sucess" or "create file failed".
    bool writeName(const QString& name, QString* error = nullptr);

    // Fetches a file of the maker's server (the manifest or a model's logo) into localPath; see
    // ServerDownload for what is guaranteed. `done` runs on the main thread, exactly once.
    static void firmwarebinDownload(const QString& url, const QString& localPath, ServerDownload::Completion done,
        ServerDownload::Limits limits = {});
    // The firmware payload sum: every byte as an unsigned value, added modulo 65,536 (an empty
    // payload sums to 0). Logged as "%hu".
    static quint16 checkUpdateFirmware(const QByteArray& bytes);
};
