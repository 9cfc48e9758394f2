// What the time-base sources share: the module's frequency and the calibration.
#pragma once

#include "Library/TimerLib.h"

// Ticks per second, settled once by the constructor.
extern UINT64 mTscFrequency;

// Measures the TSC against the ACPI PM timer over about one millisecond; when the
// timer does not get there, falls back to the processor's reported frequency or the
// build default. Never returns 0 unless the build default is 0.
UINT64 CalibrateTscFrequency(VOID);
