/*
 * Measures one step at a time: Start and Stop bracket it with readings of the counter and of the
 * backend's running access totals, and the differences become JSON. The cost of the timing itself
 * is measured once, in the constructor, and taken into account when the time is split.
 */
#include "HardwareTime.h"

#include <algorithm>

namespace host::tool {

nlohmann::ordered_json HardwareTimeJson(uint64_t RealTicks, const HardwareAccessTime &Io, const TimingCost &Cost,
                                        uint64_t TscHz) {
  // The product needs 128 bits: in 64 bits it would overflow above about 18.4 billion ticks, some
  // 6 seconds at 3 GHz.
  const auto Ns = [TscHz](uint64_t Ticks) { return (uint64_t)((unsigned __int128)Ticks * 1000000000ULL / TscHz); };
  const HardwareTimeSplit Split = SplitHardwareTime(RealTicks, Io, Cost);
  const uint64_t PortIo = Split.PortIoTicks, Timing = Split.TimingTicks, Driver = Split.DriverTicks;
  return {{"real_ns", Ns(RealTicks)},
          {"port_io_ns", Ns(PortIo)},
          {"timing_ns", Ns(Timing)},
          {"driver_ns", Ns(Driver)},
          {"accesses", Io.Accesses},
          {"ratio", PortIo == 0 ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json((double)(RealTicks - std::min(RealTicks, Timing)) /
                                                         (double)PortIo)}};
}

HardwareTime::HardwareTime(const HardwareBackend &Hardware) : Hardware_(Hardware), Cost_(MeasureTimingCost()) {}

void HardwareTime::Start() {
  StartIo_ = Hardware_.AccessTime();
  StartTicks_ = ReadHardwareTsc();
}

void HardwareTime::Stop() {
  // The counter is read first here and last in Start, so fetching the access totals stays outside
  // the measured time.
  Ticks_ = ReadHardwareTsc() - StartTicks_;
  const HardwareAccessTime Now = Hardware_.AccessTime();
  Io_ = {Now.Accesses - StartIo_.Accesses, Now.Ticks - StartIo_.Ticks};
}

}  // namespace host::tool
