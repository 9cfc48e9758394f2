// Calendar dates of the simulated RTC as the seconds count a BMC's SEL clock keeps, both
// ways, and the host's present time.
#pragma once

#include <cstdint>

#include "Simulator/RtcModel.h"

namespace host {

// Seconds since 1970-01-01 00:00:00 of a calendar date (proleptic Gregorian).
uint32_t EpochSeconds(const RtcDateTime &T);
// The calendar date of a seconds count, the inverse of EpochSeconds.
RtcDateTime DateOf(uint32_t Seconds);
// The host's present time (UTC).
RtcDateTime HostTimeNow();

}  // namespace host
