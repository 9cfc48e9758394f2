#include "HardwareTime.h"

#include <algorithm>

namespace host::tool {
namespace {
// The ticks one timed access adds outside what it times, measured on empty accesses:
// the least of several runs, so that an interruption does not count.
uint64_t TimingCostTicks() {
  constexpr int Runs = 16, PerRun = 16;
  uint64_t Best = UINT64_MAX;
  for (int Run = 0; Run < Runs; Run++) {
    HardwareAccessTime Inside;
    const uint64_t Start = ReadHardwareTsc();
    for (int Access = 0; Access < PerRun; Access++) {
      TimedHardwareAccess Timed(Inside);
    }
    const uint64_t Whole = ReadHardwareTsc() - Start;
    Best = std::min(Best, Whole > Inside.Ticks ? (Whole - Inside.Ticks) / PerRun : 0);
  }
  return Best;
}
}  // namespace

HardwareTime::HardwareTime(const HardwareBackend &Hardware) : Hardware_(Hardware), TimingTicks_(TimingCostTicks()) {}

void HardwareTime::Start() {
  StartIo_ = Hardware_.AccessTime();
  StartTicks_ = ReadHardwareTsc();
}

void HardwareTime::Stop() {
  Ticks_ = ReadHardwareTsc() - StartTicks_;
  const HardwareAccessTime Now = Hardware_.AccessTime();
  Io_ = {Now.Accesses - StartIo_.Accesses, Now.Ticks - StartIo_.Ticks};
}

nlohmann::ordered_json HardwareTime::Json() const {
  const auto Ns = [this](uint64_t Ticks) {
    return (uint64_t)((unsigned __int128)Ticks * 1000000000ULL / Hardware_.TscHz);
  };
  const uint64_t Timing = std::min(Io_.Accesses * TimingTicks_, Ticks_ - std::min(Ticks_, Io_.Ticks));
  const uint64_t Driver = Ticks_ - std::min(Ticks_, Io_.Ticks + Timing);
  return {{"real_ns", Ns(Ticks_)},
          {"port_io_ns", Ns(Io_.Ticks)},
          {"timing_ns", Ns(Timing)},
          {"driver_ns", Ns(Driver)},
          {"accesses", Io_.Accesses},
          {"ratio", Io_.Ticks == 0 ? nlohmann::ordered_json(nullptr)
                                   : nlohmann::ordered_json((double)(Ticks_ - Timing) / (double)Io_.Ticks)}};
}

}  // namespace host::tool
