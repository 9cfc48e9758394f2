#include "HardwareTime.h"

namespace host::tool {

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
  const uint64_t Driver = Ticks_ > Io_.Ticks ? Ticks_ - Io_.Ticks : 0;
  return {{"real_ns", Ns(Ticks_)},
          {"port_io_ns", Ns(Io_.Ticks)},
          {"driver_ns", Ns(Driver)},
          {"accesses", Io_.Accesses},
          {"ratio", Io_.Ticks == 0 ? nlohmann::ordered_json(nullptr)
                                   : nlohmann::ordered_json((double)Ticks_ / (double)Io_.Ticks)}};
}

}  // namespace host::tool
