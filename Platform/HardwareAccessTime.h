// How much of a request's time the machine's own hardware took: every port access (PCI
// configuration goes through the ports) and SMBus transaction of the hardware backend
// adds its count and the time-stamp counter ticks spent inside it, so that a request's
// time splits into the hardware's part and the driver's own.
#pragma once

#include <x86intrin.h>

#include <cstdint>

namespace host {

struct HardwareAccessTime {
  uint64_t Accesses = 0;
  uint64_t Ticks = 0;  // time-stamp counter ticks inside the accesses
};

// Counts the access it lives through into an accumulator.
class TimedHardwareAccess {
 public:
  explicit TimedHardwareAccess(HardwareAccessTime &Time) : Time_(Time), Start_(__rdtsc()) {}
  ~TimedHardwareAccess() {
    Time_.Ticks += __rdtsc() - Start_;
    Time_.Accesses++;
  }
  TimedHardwareAccess(const TimedHardwareAccess &) = delete;
  TimedHardwareAccess &operator=(const TimedHardwareAccess &) = delete;

 private:
  HardwareAccessTime &Time_;
  uint64_t Start_;
};

}  // namespace host
