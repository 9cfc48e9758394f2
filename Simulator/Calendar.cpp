#include "Simulator/Calendar.h"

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

}  // namespace host
