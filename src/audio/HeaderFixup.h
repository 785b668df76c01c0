#pragma once

#include <QString>

// The pedal reads its sample data from byte 44 of LOOPER.WAV, whatever the header says. A
// WAVE writer that puts other chunks (a "FLLR" pad, "LIST" tags...) between the format chunk
// and the data would make the pedal play those bytes as sound, so after a conversion the
// header is brought back to its 44-byte form: the bytes between the 16-byte format chunk and
// the "data" chunk are dropped, and the RIFF size is rewritten to match the shorter file.
//
// A file whose "data" tag already stands at offset 36 is left untouched. The result is checked
// by decoding it again: the fix-up either keeps the audio exactly as it was or reports failure.
namespace HeaderFixup {

enum class Outcome {
    Unchanged, // the header already had 44 bytes before the data
    Fixed, // bytes were dropped and the sizes rewritten
    Failed // no usable "data" chunk, or the result would not be a valid WAVE file
};

// Works in place and in fixed-size blocks. After Failed the file's content is undefined.
Outcome apply(const QString& path, QString* error = nullptr);
// The same on a file already open for reading and writing, which stays open: a file just
// written on the pedal is fixed up without being opened again. Reads and writes at explicit
// offsets; the descriptor's own place is left undefined.
Outcome apply(int fd, QString* error = nullptr);

// Offset of the first "data" tag at or after offset 36, or -1.
qint64 findDataTag(const QString& path);
qint64 findDataTag(int fd);

} // namespace HeaderFixup
