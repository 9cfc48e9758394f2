// Calendar dates of the simulated RTC as the seconds count a BMC's SEL clock keeps.
#pragma once

#include <cstdint>

#include "Simulator/RtcModel.h"

namespace host {

// Seconds since 1970-01-01 00:00:00 of a calendar date (proleptic Gregorian).
uint32_t EpochSeconds(const RtcDateTime &T);

}  // namespace host
