#include "Platform/PortIo.h"

namespace host {

bool SimPortBus::Attach(uint16_t Base, uint16_t Count, PortDevice *Device, std::string Name) {
  const uint32_t End = uint32_t{Base} + Count;
  for (const Range &R : Ranges_) {
    if (Base < uint32_t{R.Base} + R.Count && R.Base < End) {
      return false;
    }
  }
  Ranges_.push_back({Base, Count, Device, std::move(Name)});
  return true;
}

void SimPortBus::Detach(PortDevice *Device) {
  std::erase_if(Ranges_, [Device](const Range &R) { return R.Device == Device; });
}

const SimPortBus::Range *SimPortBus::Find(uint16_t Port) const {
  for (const Range &R : Ranges_) {
    if (Port >= R.Base && uint32_t{Port} < uint32_t{R.Base} + R.Count) {
      return &R;
    }
  }
  return nullptr;
}

uint32_t SimPortBus::Read(uint16_t Port, uint8_t Width) {
  Clock_.Advance(Clock_.PortAccessCostNs);
  const Range *R = Find(Port);
  const uint32_t AllOnes = AccessMask(Width);
  const uint32_t Value = (R == nullptr) ? AllOnes : (R->Device->PortRead(Port - R->Base, Width) & AllOnes);
  if (Clock_.WarpEnabled) {
    // An unclaimed port reads all ones for ever.
    const uint64_t QuietUntil = (R == nullptr) ? UINT64_MAX : R->Device->QuietUntilNs(Port - R->Base, Width);
    Clock_.NoteRead(uint32_t{Port} << 8 | Width, Value, QuietUntil);
  }
  Notify({Clock_.NowNs(), Port, Width, false, Value});
  return Value;
}

void SimPortBus::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  Clock_.Advance(Clock_.PortAccessCostNs);
  if (const Range *R = Find(Port)) {
    R->Device->PortWrite(Port - R->Base, Width, Value);
  }
  Clock_.NoteActivity();
  Notify({Clock_.NowNs(), Port, Width, true, Value});
}

void SimPortBus::AddObserver(std::function<void(const PortAccess &)> Observer) {
  Observers_.push_back(std::move(Observer));
}

void SimPortBus::Notify(const PortAccess &Access) {
  AccessCount_++;
  for (auto &Observer : Observers_) {
    Observer(Access);
  }
}

}  // namespace host
