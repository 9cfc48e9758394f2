#include "Simulator/Calendar.h"

#include <ctime>

namespace host {

// Days from the civil date, counted in 400-year eras that start on 1 March so that
// the leap day falls at the end of each year.
uint32_t EpochSeconds(const RtcDateTime &T) {
  int Y = T.Year - (T.Month <= 2 ? 1 : 0);
  int Era = Y / 400;
  int Yoe = Y - Era * 400;
  int Mp = (T.Month + 9) % 12;
  int Doy = (153 * Mp + 2) / 5 + T.Day - 1;
  int Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  int64_t Days = (int64_t)Era * 146097 + Doe - 719468;
  return (uint32_t)(Days * 86400 + T.Hour * 3600L + T.Minute * 60L + T.Second);
}

// Calendar date from days since 1970-01-01 (civil-from-days, the inverse of EpochSeconds).
RtcDateTime DateOf(uint32_t Seconds) {
  int64_t Days = Seconds / 86400;
  uint32_t Rest = Seconds % 86400;
  Days += 719468;
  int64_t Era = Days / 146097;
  int64_t Doe = Days - Era * 146097;
  int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  int64_t Mp = (5 * Doy + 2) / 153;
  RtcDateTime T;
  T.Day = (uint8_t)(Doy - (153 * Mp + 2) / 5 + 1);
  T.Month = (uint8_t)(Mp < 10 ? Mp + 3 : Mp - 9);
  T.Year = (uint16_t)(Yoe + Era * 400 + (T.Month <= 2 ? 1 : 0));
  T.Hour = (uint8_t)(Rest / 3600);
  T.Minute = (uint8_t)(Rest / 60 % 60);
  T.Second = (uint8_t)(Rest % 60);
  return T;
}

RtcDateTime HostTimeNow() { return DateOf((uint32_t)std::time(nullptr)); }

}  // namespace host
