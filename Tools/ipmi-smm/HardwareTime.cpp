#include "HardwareTime.h"

#include <algorithm>

namespace host::tool {

TimingCost MeasureTimingCost() {
  constexpr int Runs = 16, PerRun = 16;
  TimingCost Least{UINT64_MAX, UINT64_MAX};
  for (int Run = 0; Run < Runs; Run++) {
    HardwareAccessTime Inside;
    const uint64_t Start = ReadHardwareTsc();
    for (int Access = 0; Access < PerRun; Access++) {
      TimedHardwareAccess Timed(Inside);
    }
    const uint64_t Whole = ReadHardwareTsc() - Start;
    Least.InsideTicks = std::min(Least.InsideTicks, Inside.Ticks / PerRun);
    Least.OutsideTicks = std::min(Least.OutsideTicks, Whole > Inside.Ticks ? (Whole - Inside.Ticks) / PerRun : 0);
  }
  return Least;
}

nlohmann::ordered_json HardwareTimeJson(uint64_t RealTicks, const HardwareAccessTime &Io, const TimingCost &Cost,
                                        uint64_t TscHz) {
  const auto Ns = [TscHz](uint64_t Ticks) { return (uint64_t)((unsigned __int128)Ticks * 1000000000ULL / TscHz); };
  // An access that took less than an empty one was faster than the counter can tell;
  // its time inside is all the timing's.
  const uint64_t TimingInside = std::min(Io.Accesses * Cost.InsideTicks, Io.Ticks);
  const uint64_t PortIo = Io.Ticks - TimingInside;
  const uint64_t Around = RealTicks - std::min(RealTicks, Io.Ticks);
  const uint64_t Timing = TimingInside + std::min(Io.Accesses * Cost.OutsideTicks, Around);
  const uint64_t Driver = RealTicks - std::min(RealTicks, PortIo + Timing);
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
  Ticks_ = ReadHardwareTsc() - StartTicks_;
  const HardwareAccessTime Now = Hardware_.AccessTime();
  Io_ = {Now.Accesses - StartIo_.Accesses, Now.Ticks - StartIo_.Ticks};
}

}  // namespace host::tool
