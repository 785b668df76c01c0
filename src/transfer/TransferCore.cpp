#include "TransferCore.h"

#include "audio/AudioConverter.h"
#include "audio/AudioSource.h"
#include "audio/LoopAnalysis.h"
#include "audio/MusicTools.h"
#include "device/BankFolder.h"
#include "device/HistoryRecorder.h"
#include "formats/PedalAudioFormat.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace TransferCore {

namespace {

    constexpr qint64 kCopyBlock = 1 << 20;
    // Share of the progress bar taken by producing the audio; the rest is the bank write.
    constexpr double kAudioShare = 0.95;
    // Of that share, what a normalising import's measuring pass takes.
    constexpr double kMeasureShare = 0.3;

    Result failed(Failure f, const QString& cause)
    {
        qCDebug(lcAudio).noquote() << cause;
        return Result { f, cause };
    }

    // What the gain chosen for `levels` reaches. A gain below the one the target asks for was
    // held down by the true-peak ceiling (normalizingGainDb's only other limit).
    Normalised reached(const LoopLevels& levels, double target, double gainDb)
    {
        Normalised n;
        n.targetLufs = target;
        if (!std::isfinite(levels.loudnessLufs)) {
            n.reachedLufs = -std::numeric_limits<double>::infinity();
            return n;
        }
        n.reachedLufs = levels.loudnessLufs + gainDb;
        // A hundredth of a decibel is below what is shown and what anyone hears.
        n.peakLimited = n.reachedLufs < target - 0.01;
        return n;
    }

    bool keepGoing(const Progress& progress, double fraction)
    {
        return !progress || progress(fraction);
    }

    // Copies the open `in` into the already open `to` in blocks, reporting the fraction done.
    // `from` and `toWords` name the two in a failure, in the user's words (their file, the
    // bank's loop).
    bool copyFrom(QFile& in, const QString& from, QFileDevice& to, const QString& toWords, const Progress& progress,
        QString* error, bool* stopped)
    {
        const qint64 total = in.size();
        qint64 done = 0;
        for (;;) {
            const QByteArray block = in.read(kCopyBlock);
            if (block.isEmpty()) {
                if (in.error() != QFileDevice::NoError) {
                    *error = QStringLiteral("cannot read %1: %2").arg(from, in.errorString());
                    return false;
                }
                break;
            }
            if (to.write(block) != block.size()) {
                *error = QStringLiteral("cannot write %1: %2").arg(toWords, to.errorString());
                return false;
            }
            done += block.size();
            if (!keepGoing(progress, total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0)) {
                *stopped = true;
                return false;
            }
        }
        if (done != total) {
            *error
                = QStringLiteral("%1 changed while it was copied; try again once nothing else writes to it").arg(from);
            return false;
        }
        if (!to.flush()) {
            *error = QStringLiteral("cannot write %1: %2").arg(toWords, to.errorString());
            return false;
        }
        return true;
    }

    // The pedal's own format, with a 44-byte header. Only integer PCM passes: a float file of
    // the same shape would reach the pedal as noise. And only a header true to the file in every
    // field, or the pedal's header would disagree with the record written beside it.
    bool isPedalReady(const AudioSource& source, quint32 dataBytes)
    {
        return source.sampleRate() == PedalAudioFormat::kSampleRate && source.bitsPerChannel() == 32
            && source.channels() == 1
            && source.fileSize() - static_cast<qint64>(dataBytes) == AudioConverter::kPedalHeaderBytes
            && source.isIntegerPcm32Wave() && source.pedalFormatProblem().isEmpty();
    }

    // Why a source is no audio we take, from the code of its failure: a rate out of range is
    // said as such, everything else as unreadable.
    QString notAudioCause(const QString& source, const AudioSource::Error& why)
    {
        if (why.code == AudioSource::Failure::RateRefused)
            return QStringLiteral("%1 is not audio that can be converted: %2").arg(source, why.text);
        return QStringLiteral("%1 is not audio that can be read").arg(source);
    }

} // namespace

QString notAudioCause(const QString& source)
{
    AudioSource::Error why;
    AudioSource::open(source, &why);
    return notAudioCause(source, why);
}

Result importFile(const QString& source, const BrumoModel& bank, int row, const ImportOptions& options)
{
    // Everything about the chosen file is settled before the pedal is touched: a folder, a
    // text file or a damaged recording ends the import here. The file is looked at through its
    // own bytes, so a name that is not UTF-8 is found too.
    const LocalPath::Kind kind = LocalPath::kind(source);
    if (kind == LocalPath::Kind::Missing)
        return failed(Failure::NotARegularFile, QStringLiteral("%1 does not exist").arg(source));
    if (kind != LocalPath::Kind::File)
        return failed(Failure::NotARegularFile, QStringLiteral("%1 is not a regular file").arg(source));
    AudioSource::Error why;
    std::optional<AudioSource> audio = AudioSource::open(source, &why);
    if (!audio) {
        qCDebug(lcAudio) << "cannot probe" << source << why.text;
        // A file that is there but may not be opened says so: no decoder has looked at it.
        if (why.code == AudioSource::Failure::Unreadable)
            return failed(Failure::ReadFailed, QStringLiteral("%1 cannot be read: %2").arg(source, why.text));
        return failed(Failure::NotAudio, notAudioCause(source, why));
    }
    return importFile(*audio, bank, row, options);
}

Result importFile(AudioSource& audio, const BrumoModel& bank, int row, const ImportOptions& options)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("import"));
    const QString& source = audio.path();
    // The decoder's own reason is for the log: for a file that is there and readable it is
    // often misleading ("possibly a pipe?").
    if (AudioSource::Error why; !audio.isConvertible(&why)) {
        qCDebug(lcAudio) << "cannot probe" << source << why.text;
        return failed(Failure::NotAudio, notAudioCause(source, why));
    }
    const quint32 dataBytes = MusicTools::audioFileSize(audio);
    const std::optional<AudioConverter::Shape>& shape = options.shape;
    const bool pedalReady = !shape && isPedalReady(audio, dataBytes);
    const QString tooLarge = QStringLiteral("%1 is longer than the pedal's 21 minutes").arg(source);

    qint64 loopFileBytes = audio.fileSize();
    if (pedalReady) {
        if (!fitsOnPedal(dataBytes))
            return failed(Failure::TooLarge, tooLarge);
    } else {
        // The resampler decides the exact length; the announced frame count tells in advance
        // whether the result can fit at all, without converting hours of audio to find out.
        const qint64 expected = shape ? shape->expectedDataBytes(audio.sampleRate())
                                      : AudioConverter::describe(audio).expectedDataBytes();
        if (!fitsOnPedal(expected - 64 * AudioConverter::kPedalBytesPerFrame))
            return failed(Failure::TooLarge, tooLarge);
        loopFileBytes = std::min(expected, kMaxAudioBytes) + AudioConverter::kPedalHeaderBytes;
    }

    // A normalising import measures the file once it is known to fit; that pass takes the
    // first share of the progress.
    double gainDb = 0.0;
    double measureShare = 0.0;
    std::optional<Normalised> normalised;
    if (options.normalizeLufs) {
        measureShare = kMeasureShare;
        std::optional<LoopAnalysis::FrameRange> range;
        if (shape)
            range = LoopAnalysis::FrameRange { shape->start, shape->end };
        const LoopAnalysis::Result measured = LoopAnalysis::measureSource(
            audio, [&options](double f) { return keepGoing(options.progress, f * kMeasureShare); }, range);
        if (measured.failure == LoopAnalysis::Failure::Cancelled)
            return Result { Failure::Stopped, QStringLiteral("stopped") };
        if (!measured.ok()) {
            qCDebug(lcAudio) << "cannot measure" << source << measured.error;
            return failed(Failure::NotAudio, notAudioCause(source, AudioSource::Error {}));
        }
        gainDb = LoopAnalysis::normalizingGainDb(measured.levels, *options.normalizeLufs);
        normalised = reached(measured.levels, *options.normalizeLufs, gainDb);
        qCDebug(lcAudio) << "normalising" << source << "from" << measured.levels.loudnessLufs << "LUFS,"
                         << measured.levels.truePeakDbtp << "dBTP by" << gainDb << "dB";
    }
    // A file in the pedal's format converted with a gain keeps its length.
    const bool direct = pedalReady && gainDb == 0.0;

    BankWriter writer(bank.MusicStr, bank.FolderMusicName);
    writer.setStepHook(options.writerHook);
    if (options.freeSpace)
        writer.setFreeSpaceQuery(options.freeSpace);
    if (BankWriter::Error refused; !writer.prepare(loopFileBytes, &refused))
        return failed(BankWork::failureOf(refused.code), refused.text);
    const QString staged = writer.stagedLoopPath();
    const QString stagedWords = QStringLiteral("%1's new loop").arg(bank.FolderMusicName);
    const Progress audioProgress = [&options, measureShare](double f) {
        return keepGoing(options.progress, measureShare + f * (kAudioShare - measureShare));
    };
    const QString stopped = QStringLiteral("stopped");

    QString why;
    qint64 audioBytes = dataBytes;
    Result done;
    if (direct) {
        QFile in;
        if (!audio.openBytes(in))
            return failed(Failure::WriteFailed, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        // Written through the descriptor the staged loop was created on: no second open of it on
        // the pedal. The writer keeps the descriptor.
        QFile out;
        bool wasStopped = false;
        const QString bankWords = bank.FolderMusicName;
        if (!out.open(writer.stagedLoopDescriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            return failed(
                Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(bankWords, out.errorString()));
        }
        if (!copyFrom(in, source, out, bankWords, audioProgress, &why, &wasStopped))
            return wasStopped ? Result { Failure::Stopped, stopped } : failed(Failure::WriteFailed, why);
    } else {
        AudioConverter::Options convert;
        convert.maxDataBytes = kMaxAudioBytes;
        convert.progress = audioProgress;
        convert.gain = std::pow(10.0, gainDb / 20.0);
        convert.shape = shape;
        // Converted through the descriptor the staged loop was created on, which then fixes its
        // header and checks its size: the loop is not opened again on the pedal.
        const AudioConverter::Result converted
            = AudioConverter::convert(audio, writer.stagedLoopDescriptor(), staged, convert);
        switch (converted.status) {
        case AudioConverter::Status::Ok:
            break;
        case AudioConverter::Status::TooLarge:
            return failed(Failure::TooLarge, tooLarge);
        case AudioConverter::Status::Cancelled:
            return Result { Failure::Stopped, stopped };
        case AudioConverter::Status::Unreadable:
            qCDebug(lcAudio) << "cannot decode" << source << converted.error;
            // The source opened as audio with an accepted rate: it is unreadable, not refused.
            return failed(Failure::NotAudio, notAudioCause(source, AudioSource::Error {}));
        case AudioConverter::Status::WriteFailed:
            // The converter names the file it wrote, a temporary inside the bank folder.
            return failed(Failure::WriteFailed, QString(converted.error).replace(staged, stagedWords));
        }
        // The converter checked that the file holds exactly the frames it wrote, and the cap
        // kept them within the pedal's length.
        audioBytes = converted.dataBytes();
        // Stamped now that nothing writes to it any more: the commit renames it, which keeps
        // its size and time. A file changed after this stamps differently and is read again.
        if (converted.peaks) {
            done.stamp = WaveformPeaks::stamp(writer.stagedLoopDescriptor());
            if (done.stamp.size >= 0)
                done.peaks = converted.peaks;
        }
    }
    if (BankWriter::Error refused; !writer.sealStagedLoop(&refused))
        return failed(
            Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(bank.FolderMusicName, refused.text));
    if (!keepGoing(options.progress, kAudioShare))
        return Result { Failure::Stopped, stopped };

    const TrackRecord record
        = TrackRecord::forImport(row, static_cast<std::uint32_t>(audioBytes), QFileInfo(source).completeBaseName());
    if (BankWriter::Error refused; !writer.commit(record, &refused))
        return failed(
            Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(bank.FolderMusicName, refused.text));
    keepGoing(options.progress, 1.0);
    done.normalised = normalised;
    return done;
}

QString lufsText(double lufs)
{
    QString text = QString::number(lufs, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text.replace(QLatin1Char('-'), QChar(0x2212)) + QStringLiteral(" LUFS");
}

QString normalisedText(const Normalised& n)
{
    if (!std::isfinite(n.reachedLufs))
        return QStringLiteral("Not normalised: it is silent.");
    if (n.peakLimited)
        return QStringLiteral("Normalised to %1, short of %2: its peaks limit the gain.")
            .arg(lufsText(n.reachedLufs), lufsText(n.targetLufs));
    return QStringLiteral("Normalised to %1.").arg(lufsText(n.reachedLufs));
}

Result exportLoop(const BrumoModel& bank, const QString& target, const Progress& progress)
{
    const QString source = VolumeLayout::loopPath(bank.MusicStr);
    QString why;
    // The loop is read from the bank folder itself, as import and rename write it: a bank
    // folder or a loop that is a link would copy a file from off the pedal.
    if (BankFolder::inspect(bank.MusicStr, &why) == BankFolder::Kind::Foreign) {
        qCDebug(lcAudio) << "create file failed" << target << why;
        return Result { Failure::NotARegularFile, why };
    }
    QFile in;
    VolumeFile::State state = VolumeFile::State::Missing;
    if (!VolumeFile::openFile(in, source, QIODevice::ReadOnly, &why, &state)) {
        qCDebug(lcAudio) << "create file failed" << target << why;
        if (state == VolumeFile::State::Missing)
            return Result { Failure::NoLoop, QStringLiteral("%1 holds no loop").arg(bank.FolderMusicName) };
        // A plain file that may not be opened (permission, I/O) is unreadable; anything else
        // standing there is refused as no plain file.
        if (VolumeFile::inspect(source) == VolumeFile::State::Plain)
            return Result { Failure::ReadFailed, why };
        return Result { Failure::NotARegularFile, why };
    }
    const std::optional<QString> resolved = SafeFile::replaceableTarget(target, &why);
    if (!resolved) {
        qCDebug(lcAudio) << "create file failed" << target;
        return Result { Failure::NotARegularFile, why };
    }
    // The new content goes to a temporary beside the target and replaces it only once
    // complete and on the disk, so a failed copy leaves an old file as it was. The temporary
    // and the target are reached through their names' own bytes (a name need not be UTF-8).
    SafeFile::StagedFile staged(*resolved);
    bool stopped = false;
    if (!staged.create(&why)) {
        why = QStringLiteral("cannot write %1: %2").arg(*resolved, why);
    } else {
        QFile out;
        bool copied = false;
        if (!LocalPath::openFile(out, staged.tempPath(), QIODevice::WriteOnly | QIODevice::Truncate))
            why = QStringLiteral("cannot write %1: %2").arg(*resolved, out.errorString());
        else
            copied = copyFrom(
                in, QStringLiteral("%1's loop").arg(bank.FolderMusicName), out, *resolved, progress, &why, &stopped);
        out.close();
        if (copied && !(staged.sync(&why) && staged.commit(&why)))
            why = QStringLiteral("cannot write %1: %2").arg(*resolved, why);
        else if (copied) {
            qCDebug(lcAudio) << "create file sucess" << target;
            keepGoing(progress, 1.0);
            return {};
        }
    }
    qCDebug(lcAudio) << "create file failed" << target << why;
    if (stopped)
        return Result { Failure::Stopped, QStringLiteral("stopped") };
    return Result { Failure::WriteFailed, why };
}

} // namespace TransferCore
