// How much of a request's time the machine's own hardware took: every port access (PCI
// configuration goes through the ports) and SMBus transaction of the hardware backend
// adds its count and the time-stamp counter ticks spent inside it, so that a request's
// time splits into the hardware's part and the driver's own.
#pragma once

#include <x86intrin.h>

#include <algorithm>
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

// What timing one access costs by itself, in counter ticks: the part that falls between
// its two counter reads (and so is counted as the access's own time) and the part
// around them.
struct TimingCost {
  uint64_t InsideTicks = 0;
  uint64_t OutsideTicks = 0;
};

// Measured on empty timed accesses: the least of several runs, so that an interruption
// does not count.
inline TimingCost MeasureTimingCost() {
  constexpr int Runs = 16, PerRun = 16;
  TimingCost Least{UINT64_MAX, UINT64_MAX};
  for (int Run = 0; Run < Runs; Run++) {
    HardwareAccessTime Inside;
    const uint64_t Start = __rdtsc();
    for (int Access = 0; Access < PerRun; Access++) {
      TimedHardwareAccess Timed(Inside);
    }
    const uint64_t Whole = __rdtsc() - Start;
    Least.InsideTicks = std::min(Least.InsideTicks, Inside.Ticks / PerRun);
    Least.OutsideTicks = std::min(Least.OutsideTicks, Whole > Inside.Ticks ? (Whole - Inside.Ticks) / PerRun : 0);
  }
  return Least;
}

// A step of RealTicks that made Io's accesses, split: the time inside the accesses less
// the timing's part in them, the timing's whole cost, and the rest (the driver's own).
struct HardwareTimeSplit {
  uint64_t PortIoTicks, TimingTicks, DriverTicks;
};
inline HardwareTimeSplit SplitHardwareTime(uint64_t RealTicks, const HardwareAccessTime &Io, const TimingCost &Cost) {
  // An access that took less than an empty one was faster than the counter can tell;
  // its time inside is all the timing's.
  const uint64_t TimingInside = std::min(Io.Accesses * Cost.InsideTicks, Io.Ticks);
  const uint64_t PortIo = Io.Ticks - TimingInside;
  const uint64_t Around = RealTicks - std::min(RealTicks, Io.Ticks);
  const uint64_t Timing = TimingInside + std::min(Io.Accesses * Cost.OutsideTicks, Around);
  return {PortIo, Timing, RealTicks - std::min(RealTicks, PortIo + Timing)};
}

}  // namespace host
