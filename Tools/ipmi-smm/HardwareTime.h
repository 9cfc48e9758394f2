// Under --hw: how long a step (the boot, one request's slot call) took in real time and
// how much of it was spent inside the machine's own hardware accesses, so that a
// firmware engineer sees the driver's own overhead on their board.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/HardwareBackend.h"

namespace host::tool {

class HardwareTime {
 public:
  explicit HardwareTime(const HardwareBackend &Hardware);
  void Start();
  void Stop();
  // {"real_ns", "port_io_ns", "timing_ns", "driver_ns", "accesses", "ratio"}: the
  // step's time, the part inside hardware accesses, the part the timing of each access
  // itself added outside it (its counter reads), the rest (the driver's own), the
  // accesses made, and (real - timing) ÷ port I/O.
  nlohmann::ordered_json Json() const;

 private:
  const HardwareBackend &Hardware_;
  uint64_t TimingTicks_;  // what timing one access adds outside it
  uint64_t StartTicks_ = 0, Ticks_ = 0;
  HardwareAccessTime StartIo_, Io_;
};

}  // namespace host::tool
