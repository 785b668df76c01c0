#pragma once

#include "PedalAudioFormat.h"

#include <QString>
#include <sndfile.h>

// A libsndfile handle on a descriptor we opened ourselves: libsndfile copies a file name into a
// fixed-size buffer and refuses long paths, and it converts names with no notion of Linux file
// names that are not UTF-8. Whatever the path, libsndfile is only ever given a descriptor; it
// never opens a name itself.
//
// Two doors, by where the file lies:
// - openRead/openAudio/openWrite: files the user chose on their own disks (import sources,
//   export targets), opened through LocalPath, links followed as the user would expect.
// - openLoop: every read of a loop on the pedal's volume (the bank scan's duration, playback,
//   analysis, peaks). The volume is untrusted (anyone can label a USB stick as the pedal), so
//   the file is opened as VolumeFile opens files there: a regular file with a single link,
//   never through a link (neither the name nor its folder), a FIFO or device refused without
//   blocking on it, and no larger than a WAVE file can be (kMaxLoopBytes). All of that is
//   decided on the descriptor that libsndfile then reads, so a name swapped after the check
//   reads nothing else.
//
// Also the one place that says which sample rates the program accepts at all: a 1 Hz file
// would make a minute of silence out of a hundred samples, a 4 GHz one defeats libsndfile.
class SoundFile {
public:
    static constexpr int kMinSampleRate = 1000;
    static constexpr int kMaxSampleRate = 768000;

    enum class Failure {
        None,
        Missing, // nothing at the path
        NotAFile, // a folder, a FIFO, a device
        Unreadable, // a file that could not be opened (permissions, I/O)
        NotAudio, // libsndfile reads no audio in it
        RateRefused, // its sample rate lies outside the accepted range (text: rateProblem's)
        Unwritable, // openWrite could not create the file or write that format
        // openLoop only:
        Refused, // not a plain file of the volume: a link, a FIFO, a folder, a second hard link
        TooLarge, // larger than kMaxLoopBytes
    };
    // Which sample rates an opener lets through.
    enum class Rates {
        Any, // whatever libsndfile reads (playback, peaks: they only draw or play it)
        Accepted, // within kMinSampleRate..kMaxSampleRate, as openAudio checks them
    };
    // The most a loop on the volume may hold: a WAVE file's 32-bit sizes with the pedal's header.
    static constexpr qint64 kMaxLoopBytes = PedalAudioFormat::kHeaderBytes + PedalAudioFormat::kWaveMaxDataBytes;
    // Why an open failed: the code to decide by, the text to show or log.
    struct Error {
        Failure code = Failure::None;
        QString text;
    };

    SoundFile() = default;
    ~SoundFile();
    SoundFile(SoundFile&& other) noexcept;
    SoundFile& operator=(SoundFile&& other) noexcept;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Opens a plain file for reading (folders, FIFOs and devices are refused before libsndfile
    // could block on them). The file's rate is not checked here: see rateProblem.
    static SoundFile openRead(const QString& path, SF_INFO& info, Error* error = nullptr);
    // openRead, then the rate check: a file whose rate lies outside the accepted range is
    // refused with rateProblem's text, also when libsndfile cannot open it because of that rate
    // (then the rate is taken from the file's WAVE header).
    static SoundFile openAudio(const QString& path, SF_INFO& info, Error* error = nullptr);
    // Opens a loop on the pedal's volume for reading, under the volume's rules above. Missing when
    // nothing is there, Refused (VolumeFile's words) for anything but a plain single-link file,
    // TooLarge past kMaxLoopBytes, NotAudio when libsndfile reads no audio (a cut-off header),
    // RateRefused (rateProblem's text) when `rates` is Accepted and libsndfile opened a file at a
    // rate outside the range; a rate libsndfile itself refuses is NotAudio here. The texts of
    // Refused, TooLarge and NotAudio name the file; Missing's is "no such file", as openRead's.
    static SoundFile openLoop(const QString& path, SF_INFO& info, Error* error = nullptr, Rates rates = Rates::Any);
    // Creates or truncates `path` and opens it for writing in info's format.
    static SoundFile openWrite(const QString& path, SF_INFO& info, Error* error = nullptr);
    // Writes in info's format through `fd`, an empty file open for reading and writing that the
    // caller keeps: close() ends libsndfile's part (the final header write) and leaves `fd` open,
    // so the caller can check and sync the file it wrote without opening it again.
    static SoundFile writeTo(int fd, SF_INFO& info, Error* error = nullptr);

    SNDFILE* get() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    // Closes the handle; libsndfile's result (non-zero when the final header write failed).
    int close();

    // The descriptor the file was opened on, open until close(); -1 when there is none.
    int descriptor() const { return m_fd; }
    // Up to `count` bytes from `offset` on, read without moving libsndfile's place.
    QByteArray bytesAt(qint64 offset, qint64 count) const;
    // The file's length in bytes now; -1 when it cannot be told.
    qint64 size() const;
    // Its modification time in nanoseconds since the epoch; 0 when it cannot be told.
    qint64 modifiedNs() const;
    // Ends libsndfile's part but keeps the descriptor open for another decoder, which reads it
    // from wherever it seeks to (MPEG audio goes to libmpg123 for its exact length).
    void releaseDecoder();

    // A text that states the accepted range when `rate` lies outside it; empty otherwise.
    static QString rateProblem(qint64 rate);
    // rateProblem of the file at `path` (read as openAudio reads it); empty when its rate is
    // accepted or cannot be told. Unlike the decoder's own words for a file it cannot open
    // ("possibly a pipe?"), this reason is fit to show a person.
    static QString refusedRate(const QString& path);

private:
    SoundFile(SNDFILE* file, int fd)
        : m_file(file)
        , m_fd(fd)
    {
    }
    static SoundFile open(const QString& path, SF_INFO& info, bool checkRate, Error* error);
    // libsndfile on `fd`, which the handle then owns (closed here on failure).
    static SoundFile adopt(int fd, SF_INFO& info, bool checkRate, Error* error);
    SNDFILE* m_file = nullptr;
    int m_fd = -1;
};
