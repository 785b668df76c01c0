#pragma once

#include "device/BankWriter.h"

class FirmwareExchange;

namespace cli {

// FOR TESTS ONLY. The tests of brumoctl need a writer that stops at an exact point of the bank
// write, in a real process: killed there (to show that the next run repairs the bank) or
// paused there with the bank locked (to show that a second writer waits and then names it).
// BRUMOCTL_TEST_WRITER_STEP=<step>:kill or <step>:pause=<ms>, where <step> is a name of
// BankWriter::stepName() (Prepared, RecordStaged, ..., LoopInPlace), optionally
// followed by #<n> for the n-th time the step comes (a swap writes two banks). Without the variable the
// hook is empty and changes nothing, and only test builds (BRUMO_TEST_HOOKS) read it at all.
BankWriter::StepHook testWriterHook();

// FOR TESTS ONLY. A firmware update held in the middle, with the pedal's update lock taken:
// BRUMOCTL_TEST_PEDAL_RESTART_MS=<ms> keeps the demo pedal off the bus that long after the
// start command, and "test hook: paused" says when it left. Does nothing on other links.
void testFirmwareHook(FirmwareExchange& exchange);

} // namespace cli
