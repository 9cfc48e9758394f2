// Under --hw: how long a step (the boot, one request's slot call) took in real time and
// how much of it was spent inside the machine's own hardware accesses, so that a
// firmware engineer sees the driver's own overhead on their board.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/HardwareBackend.h"

namespace host::tool {

// {"real_ns", "port_io_ns", "timing_ns", "driver_ns", "accesses", "ratio"} of a step of
// RealTicks that made Io's accesses: the time inside the accesses less the timing's part
// in them, the timing's whole cost, the rest (the driver's own), the accesses made, and
// (real - timing) ÷ port I/O (null without port time).
nlohmann::ordered_json HardwareTimeJson(uint64_t RealTicks, const HardwareAccessTime &Io, const TimingCost &Cost,
                                        uint64_t TscHz);

class HardwareTime {
 public:
  explicit HardwareTime(const HardwareBackend &Hardware);
  void Start();
  void Stop();
  nlohmann::ordered_json Json() const { return HardwareTimeJson(Ticks_, Io_, Cost_, Hardware_.TscHz); }

 private:
  const HardwareBackend &Hardware_;
  TimingCost Cost_;
  uint64_t StartTicks_ = 0, Ticks_ = 0;
  HardwareAccessTime StartIo_, Io_;
};

}  // namespace host::tool
