// Writes the harnesses' seed corpora: small, valid examples of every input each harness reads,
// plus the damaged variants the import has met, so the fuzzers start from real formats.
//   fuzz_make_corpus OUTDIR   ->  OUTDIR/<harness>/<seed>
#include "BankScanInput.h"
#include "firmware/FirmwareImage.h"
#include "formats/BlockMap.h"
#include "formats/FirmwareFrames.h"
#include "formats/LittleEndian.h"
#include "formats/TrackRecord.h"
#include "online/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <sndfile.h>
#include <span>
#include <vector>

namespace {

// Set once in main before the first seed function runs, because every save() builds its path from
// it; while it is empty, a seed would land under the file system root.
QString g_root;

// Makes the harness folder on demand and replaces a seed of the same name, so a rerun refreshes
// the corpus. The result is false when the file cannot be opened or is written short; an empty
// seed counts as written, since 0 bytes of 0 went out.
bool save(const QString& harness, const QString& name, const QByteArray& bytes)
{
    const QString dir = g_root + QLatin1Char('/') + harness;
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A short sound in any format libsndfile writes; empty when this libsndfile cannot write it.
QByteArray sound(int format, int rate, int channels, int frames)
{
    // The sound goes through a real file, which is removed with this folder on return, after the
    // bytes have been read back.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s"));
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return {};
    // A frame holds one sample per channel, interleaved: 16 stereo frames need 32 floats, while
    // sf_writef_float below is told 16.
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    // The sine peaks at half of full scale, which leaves the integer and lossy formats headroom
    // against clipping.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.07));
    sf_writef_float(f, samples.data(), frames);
    // Closing comes before reading back, because libsndfile completes the header and flushes its
    // encoder here.
    sf_close(f);
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Overwrites four bytes in place and never grows the array, so at + 4 must lie within it. b.data()
// detaches a shared array first, which is why patching a copy leaves the array it was copied from
// as it was.
void putU32(QByteArray& b, int at, std::uint32_t v)
{
    le::putU32(std::span(reinterpret_cast<std::uint8_t*>(b.data()), static_cast<size_t>(b.size())),
        static_cast<size_t>(at), v);
}

void putU16(QByteArray& b, int at, std::uint16_t v)
{
    le::putU16(std::span(reinterpret_cast<std::uint8_t*>(b.data()), static_cast<size_t>(b.size())),
        static_cast<size_t>(at), v);
}

// Four bytes per frame behind a 44-byte header: 16 frames make 64 bytes of audio and a file of
// 108. The fixed offsets in the callers count on that header layout.
QByteArray pedalWav(int frames)
{
    return sound(SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, frames);
}

void trackRecords()
{
    const QString h = QStringLiteral("track_record");
    // 176400 bytes are one second at 44100 Hz, one channel and four bytes per sample.
    save(h, QStringLiteral("import"), TrackRecord::forImport(3, 176400, QStringLiteral("Night Loop")).toBytes());
    // Row 10 is the last of the eleven banks, which count from 0.
    save(h, QStringLiteral("row10"), TrackRecord::forImport(10, 12289, QStringLiteral("x")).toBytes());
    // The name takes 45 bytes in UTF-8, with two- and three-byte characters, so it cannot fit the
    // 32-byte name field whole.
    save(h, QStringLiteral("long-name"),
        TrackRecord::forImport(0, 0, QStringLiteral("Grüße aus dem Proberaum – Take 17 (final)")).toBytes());
    // A 28-byte name is replaced by a 5-byte one, which covers what happens to the tail of the
    // longer name.
    TrackRecord renamed = TrackRecord::forImport(1, 4, QStringLiteral("a long old name of the track"));
    renamed.setName(QStringLiteral("short"));
    save(h, QStringLiteral("renamed"), renamed.toBytes());
    // A full-length record whose name cannot be decoded, as 0xFF never occurs in UTF-8.
    save(h, QStringLiteral("all-ff"), QByteArray(51, '\xff'));
    // The length is given because the text contains zero bytes; without it the array would end
    // after "0:3".
    save(h, QStringLiteral("short"), QByteArray("0:3\0\0\x10\x27", 7));
    // Four bytes beyond the 51 of a record, which the reader has to leave out.
    save(h, QStringLiteral("longer-file"), TrackRecord::forImport(2, 99, QStringLiteral("n")).toBytes() + "tail");
}

void waveHeaders()
{
    const QString h = QStringLiteral("wave_header");
    const QByteArray pedal = pedalWav(16);
    save(h, QStringLiteral("pedal"), pedal);
    struct Lie {
        const char* name;
        int at;
        std::uint32_t value;
        // True for a 32-bit field. The block align at 32 has only 16 bits, and a wider write would
        // also clear the bits per sample at 34.
        bool wide;
    };
    // Offsets into the 44-byte header: 4 is the RIFF size, 28 the byte rate, 32 the block align
    // and 40 the data size. The doubled size claims 128 bytes where 64 follow.
    const Lie lies[] = {
        { "data-ffffffff", 40, 0xFFFFFFFFu, true },
        { "data-doubled", 40, 128, true },
        { "riff-zero", 4, 0, true },
        { "align-zero", 32, 0, false },
        { "align-three", 32, 3, false },
        { "byterate-zero", 28, 0, true },
    };
    for (const Lie& l : lies) {
        // Each seed starts from a fresh copy, so it differs from the valid file in one field only.
        QByteArray b = pedal;
        if (l.wide)
            putU32(b, l.at, l.value);
        else
            putU16(b, l.at, static_cast<std::uint16_t>(l.value));
        save(h, QString::fromLatin1(l.name), b);
    }
    // What converters leave: a padding chunk before the data, an 18-byte format chunk.
    QByteArray padded = pedal.left(36) + QByteArray("FLLR\x0c\0\0\0", 8) + QByteArray(12, '\0') + pedal.mid(36);
    // The RIFF size counts everything after the first eight bytes. The padding chunk adds 20
    // bytes, so the file grows from 108 to 128, the field becomes 120 and the data tag moves from
    // 36 to 56.
    putU32(padded, 4, static_cast<std::uint32_t>(padded.size() - 8));
    save(h, QStringLiteral("fllr"), padded);
    // The chunk length changes from 16 to 18 and two zero bytes, an empty extension, follow the
    // format fields. The data tag then stands at 38 and the file has 110 bytes.
    QByteArray fmt18
        = pedal.left(16) + QByteArray("\x12\0\0\0", 4) + pedal.mid(20, 16) + QByteArray(2, '\0') + pedal.mid(36);
    putU32(fmt18, 4, static_cast<std::uint32_t>(fmt18.size() - 8));
    save(h, QStringLiteral("fmt18"), fmt18);
    save(h, QStringLiteral("pcm16-stereo"), sound(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 16));
    save(h, QStringLiteral("float"), sound(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 16));
    save(h, QStringLiteral("extensible"), sound(SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 44100, 1, 16));
}

void audioFiles()
{
    const QString h = QStringLiteral("audio_inspection");
    struct Format {
        const char* name;
        int format;
        int rate;
        int channels;
    };
    const Format formats[] = {
        { "wav-pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1 },
        { "wav-pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2 },
        { "wav-pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2 },
        { "wav-u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1 },
        { "wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2 },
        { "wav-ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1 },
        { "wav-imaadpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1 },
        { "wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, 3 },
        { "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 1 },
        { "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, 1 },
        { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2 },
        { "aifc-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100, 1 },
        { "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 44100, 1 },
        { "au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 11025, 1 },
        { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2 },
        { "ogg-vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1 },
        { "ogg-opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1 },
        { "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1 },
    };
    for (const Format& f : formats) {
        const QByteArray bytes = sound(f.format, f.rate, f.channels, 2048);
        // A format that the installed libsndfile cannot write leaves no seed, so the number of
        // files depends on the library's build.
        if (!bytes.isEmpty())
            save(h, QString::fromLatin1(f.name), bytes);
    }
    QByteArray oneHz = pedalWav(8);
    // Offset 24 is the sample rate and 28 the byte rate. One frame of four bytes per second gives
    // 4, so this header is extreme but agrees with itself.
    putU32(oneHz, 24, 1);
    putU32(oneHz, 28, 4);
    save(h, QStringLiteral("rate-1hz"), oneHz);
    QByteArray fourGHz = pedalWav(8);
    // The value fits an unsigned 32-bit field but not a signed one, where it would read as
    // -294967296. The byte rate stays at 176400 and no longer matches.
    putU32(fourGHz, 24, 4000000000u);
    save(h, QStringLiteral("rate-4ghz"), fourGHz);
}

void volumes()
{
    using namespace bankscaninput;
    const QString h = QStringLiteral("bank_scan");
    const QByteArray loop = pedalWav(64);
    std::vector<Entry> full;
    // An entry's first byte holds its kind in the upper four bits and the bank in the lower four,
    // so a bank number must stay below 16. The three entries of a bank agree: 64 frames are 256
    // bytes of audio in the record, the loop and the block map.
    for (int bank = 0; bank < 11; ++bank) {
        full.push_back({ static_cast<std::uint8_t>(Record << 4 | bank),
            TrackRecord::forImport(
                bank, static_cast<std::uint32_t>(loop.size() - 44), QStringLiteral("Loop %1").arg(bank))
                .toBytes() });
        full.push_back({ static_cast<std::uint8_t>(Loop << 4 | bank), loop });
        full.push_back({ static_cast<std::uint8_t>(BlockMapFile << 4 | bank), BlockMap::forAudioBytes(256) });
    }
    save(h, QStringLiteral("full"), serialize(full));
    // Banks 11 to 13 fit the four bits but lie past the last bank, 10. The other entries bring
    // kinds the full volume lacks, a record of 7 bytes instead of 51, and a loop cut at 30 bytes,
    // inside its header.
    const std::vector<Entry> odd = {
        { static_cast<std::uint8_t>(Record << 4 | 11), QByteArray(51, 'a') },
        { static_cast<std::uint8_t>(Record << 4 | 12), QByteArray(51, 'b') },
        { static_cast<std::uint8_t>(Loop << 4 | 13), loop },
        { static_cast<std::uint8_t>(FolderIsFile << 4 | 4), QByteArray("not a folder") },
        { static_cast<std::uint8_t>(FolderIsLink << 4 | 3), QByteArray(1, '\0') },
        { static_cast<std::uint8_t>(Record << 4 | 0), QByteArray(7, '\x01') },
        { static_cast<std::uint8_t>(LoopIsFolder << 4 | 0), {} },
        { static_cast<std::uint8_t>(RecordIsFolder << 4 | 5), {} },
        { static_cast<std::uint8_t>(Loop << 4 | 6), loop.left(30) },
        { static_cast<std::uint8_t>(LoopIsLink << 4 | 7), {} },
        { static_cast<std::uint8_t>(Record << 4 | 7), QByteArray(51, '\0') },
    };
    save(h, QStringLiteral("odd"), serialize(odd));
    save(h, QStringLiteral("empty"), QByteArray());
}

void firmwareImages()
{
    const QString h = QStringLiteral("firmware_image");
    QByteArray payload;
    // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
    // steps produce every byte value once.
    for (int i = 0; i < 300; ++i)
        payload.append(static_cast<char>(i * 7));
    save(h, QStringLiteral("compatible"), FirmwareImage::makeImage(payload));
    save(h, QStringLiteral("header-only"), FirmwareImage::makeImage({}));
    QByteArray upper = FirmwareImage::makeImage(payload);
    // Six bytes replace six, so nothing behind them moves.
    upper.replace(0, 6, QByteArrayLiteral("BRUMO+"));
    save(h, QStringLiteral("upper-case-signature"), upper);
    QByteArray offByOne = FirmwareImage::makeImage(payload);
    // Byte 17 is the only difference from the compatible seed; length and payload stay the same.
    offByOne[17] = static_cast<char>(offByOne[17] + 1);
    save(h, QStringLiteral("sum-off-by-one"), offByOne);
    save(h, QStringLiteral("short"), QByteArrayLiteral("brumo+"));
}

// The exchange's input: payload length, payload, then control bytes and 64-byte reports in
// the order a pedal sends them during an update.
void hidReplies()
{
    namespace F = FirmwareFrames;
    const QString h = QStringLiteral("hid_reply");
    const QByteArray payload = QByteArrayLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?");
    auto input = [&](const QList<QByteArray>& replies, bool unplug) {
        QByteArray in;
        // Low byte first, as the harness reads it: the 64-byte payload is announced as 0x40 0x00.
        in.append(static_cast<char>(payload.size() & 0xFF));
        in.append(static_cast<char>(payload.size() >> 8));
        in.append(payload);
        // Control 0 and then 1: the device leaves and returns before its first reply.
        if (unplug)
            in.append('\0').append('\1');
        // Control 2 stands for a report, as would any value above 1. The harness takes the next 64
        // bytes as that report, so a shorter frame here would swallow the control byte of the
        // following record.
        for (const QByteArray& r : replies)
            in.append('\2').append(F::toReport(r));
        return in;
    };
    const QByteArray ready = F::replyFrame(F::kUpdate, 0x55, 0xAA);
    const QByteArray request = F::replyFrame(F::kUpdate, 0x00, 0x02);
    const QByteArray ack = F::replyFrame(F::kAck, 0, 0);
    const QByteArray passed = F::replyFrame(F::kVerify, 0x00, 0x01);
    save(h, QStringLiteral("whole-update"), input({ ready, request, ack, ack, ack, passed }, true));
    // The request comes again after a single ack; the harness checks after every report that the
    // cursor stays within the packet list.
    save(h, QStringLiteral("repeated-request"), input({ request, ack, request, ack, ack, ack }, false));
    save(h, QStringLiteral("hardware-info"),
        input({ F::hardwareInfoFrame('1', { 0, 10, 255, 1, 0, 0, 0, 0, 0, 7 }), F::replyFrame(F::kVerify, 0, 2) },
            false));
}

void manifests()
{
    const QString h = QStringLiteral("manifest");
    const QVariantMap logo { { QStringLiteral("ImageVersion"), QStringLiteral("A") },
        { QStringLiteral("ImagePath"), QStringLiteral("https://download.example/logo.png") } };
    const QVariantMap entry { { QStringLiteral("SoftwareVersion"), QStringLiteral("1.1.0") },
        { QStringLiteral("Logo"), logo } };
    const QVariantMap manifest { { QStringLiteral("Brumo+"), entry } };
    // The same nested tree is stored in both encodings, so the reader starts from a valid example
    // of each.
    save(h, QStringLiteral("xml"), PropertyList::toXml(manifest));
    save(h, QStringLiteral("binary"), PropertyList::toBinary(manifest));
    // A valid property list whose top level is an array, where the other seeds have a dictionary.
    save(h, QStringLiteral("not-a-dictionary"), PropertyList::toXml(QVariantList { QStringLiteral("Brumo+") }));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        // Wrong usage ends here, before any folder is made.
        return 2;
    }
    g_root = QFile::decodeName(argv[1]);
    trackRecords();
    waveHeaders();
    audioFiles();
    volumes();
    firmwareImages();
    hidReplies();
    manifests();
    return 0;
}
