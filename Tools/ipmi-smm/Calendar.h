// Calendar dates of the clocks: seconds since 1970 (the SEL clock's count) and the
// calendar record of the RTC, both ways, and their text form "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <cstdint>
#include <string>

#include "Simulator/Calendar.h"
#include "Simulator/RtcModel.h"

namespace host::tool {

std::string DateText(const RtcDateTime &Time);
// "YYYY-MM-DD HH:MM:SS" (or with a 'T' between date and time); false on anything else.
bool ParseDateText(const std::string &Text, RtcDateTime *Out);
// A real calendar date from 1970 to 2099 with a time of day.
bool ValidDate(const RtcDateTime &Time);

}  // namespace host::tool
