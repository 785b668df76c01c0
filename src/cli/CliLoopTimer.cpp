// The bank commands' module has no decoder of its own: a loop in another format than the
// pedal's is timed by the audio module's, loaded only when such a loop is met.
#include "Cli.h"
#include "formats/LoopLength.h"

namespace {

[[maybe_unused]] const bool kTimedByTheAudioModule = (LoopLength::setDecoderTimer(&cli::loopSecondsByDecoder), true);

} // namespace
