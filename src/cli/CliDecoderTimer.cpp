// This module's decoder times the loops of the pedal that are not in its own format, for this
// module's bank scans and, handed to the program, for the bank commands' module.
#include "Cli.h"
#include "audio/MusicTools.h"
#include "formats/LoopLength.h"

namespace {

[[maybe_unused]] const bool kTimedHere = (LoopLength::setDecoderTimer(&MusicTools::loopSeconds), true);
const cli::LoopTimerRegistrar kHandedOver(&MusicTools::loopSeconds);

} // namespace
