#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

class AudioSource;

// What the bank scan and the import need to know of an audio file without playing it. Every
// query by path opens the file read-only as an AudioSource, reads only its header and closes it
// again; a file that cannot be opened gives zero values, never an error. The same queries of a
// source already open read its facts, so an import asks them without opening the file again.
class MusicTools {
public:
    MusicTools() = delete;

    // Estimated duration in seconds (frames / sample rate, the frames of MPEG audio counted as
    // the conversion counts them); 0 when the file cannot be opened or has no estimate.
    static double setAudioTimeForFile(const QString& path);
    static double setAudioTimeForFile(const AudioSource& source);
    // The same of a loop on the pedal's volume, opened by AudioSource::openLoop (the volume's
    // rules: no link, a plain single-link file): 0 for anything those rules refuse.
    static double loopSeconds(const QString& loopPath);

    // Bytes of audio data in the file, headers and other chunks not counted, low 32 bits.
    // For WAVE, RF64, AIFF and CAF this is the payload of the audio data chunk as the file
    // declares it (an odd size or a partial last frame counts as stored), cut to the whole
    // frames present when the file is shorter than its header claims. 0 when unknown.
    static quint32 audioFileSize(const QString& path);
    static quint32 audioFileSize(const AudioSource& source);

    // "mSampleRate" ("%f"), "mBitsPerChannel" (bits of one stored sample, 0 for compressed
    // encodings) and "mChannelsPerFrame"; "0.000000", "0", "0" when the file cannot be read.
    static QMap<QString, QString> getAudioDataSamplingRate(const QString& path);
    static QMap<QString, QString> getAudioDataSamplingRate(const AudioSource& source);

    // Whether the file opens as audio at all (the three queries above give zeros otherwise).
    // A file whose sample rate lies outside 1,000..768,000 Hz counts as unreadable.
    static bool isReadableAudio(const QString& path);
    // Why the file does not open as audio ("no such file", the rate's range...); empty when it does.
    static QString unreadableReason(const QString& path);

    // The integer value of a text the way the format description and the durations are read
    // back: leading white space skipped, an optional sign, then the leading decimal digits;
    // anything after them is ignored ("75.912345" gives 75); no number gives 0. Saturates
    // instead of overflowing.
    static qint64 integerValue(const QString& text);
};
