#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The fields of a RIFF/WAVE header as the file states them, read without judging them: the
// import copies a file in the pedal's format byte for byte only when every one of them is true
// to the file, because the pedal reads the header it is given while the track record and the
// block map are computed from what the file really holds.
namespace WaveHeader {

struct Fields {
    qint64 fileSize = 0;
    std::uint32_t riffSize = 0;
    qint64 fmtOffset = -1; // of the "fmt " tag; -1 when there is none
    std::uint32_t fmtSize = 0;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    qint64 dataOffset = -1; // of the first audio byte (after the "data" header); -1 when none
    std::uint32_t dataSize = 0;
};

// How many bytes from the start of a file parse() needs to see to find both chunks in any
// ordinary file (chunks before "data" beyond that are treated as missing).
inline constexpr qint64 kHeadBytes = 1 << 16;

// Walks the chunks of `head` (the first bytes of a file `fileSize` bytes long). None when it
// does not start as a RIFF/WAVE file.
std::optional<Fields> parse(const QByteArray& head, qint64 fileSize);
std::optional<Fields> readFile(const QString& path);

// Empty when `f` describes a file in the pedal's format (mono 32-bit integer PCM at 44,100 Hz,
// exactly 44 bytes before the data) and every size, rate and alignment field is true to the
// file; otherwise which field lies.
QString pedalFormatProblem(const Fields& f);

// The direct-copy test of the import: the file is in the pedal's format and its header tells
// the truth. `why` gets the reason when it does not.
bool isTruePedalFile(const QString& path, QString* why = nullptr);

// The canonical 44-byte header of a file in the pedal's format with `dataBytes` bytes of audio
// data (a whole number of frames).
QByteArray pedalHeader(std::uint32_t dataBytes);

} // namespace WaveHeader
