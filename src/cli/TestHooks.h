#pragma once

#include "device/BankWriter.h"

namespace cli {

// FOR TESTS ONLY. The tests of brumoctl need a writer that stops at an exact point of the bank
// write, in a real process: killed there (to show that the next run repairs the bank) or
// paused there with the bank locked (to show that a second writer waits and then names it).
// BRUMOCTL_TEST_WRITER_STEP=<step>:kill or <step>:pause=<ms>, where <step> is one of
// Prepared, RecordStaged, BlockMapStaged, Synced, RecordInPlace, BlockMapInPlace, LoopInPlace.
// Without the variable the hook is empty and changes nothing.
BankWriter::StepHook testWriterHook();

} // namespace cli
