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
  Reindex();
  return true;
}

void SimPortBus::Detach(PortDevice *Device) {
  std::erase_if(Ranges_, [Device](const Range &R) { return R.Device == Device; });
  Reindex();
}

void SimPortBus::Reindex() {
  for (std::unique_ptr<ClaimPage> &Page : Claims_) {
    if (Page) {
      Page->fill(Claim{});
    }
  }
  for (const Range &R : Ranges_) {
    for (uint32_t Port = R.Base; Port < uint32_t{R.Base} + R.Count; Port++) {
      std::unique_ptr<ClaimPage> &Page = Claims_[Port >> 8];
      if (!Page) {
        Page = std::make_unique<ClaimPage>();
      }
      (*Page)[Port & 0xFF] = {R.Device, R.Base};
    }
  }
}

uint32_t SimPortBus::ObservedRead(Claim C, uint16_t Port, uint8_t Width) {
  const uint32_t AllOnes = AccessMask(Width);
  const uint32_t Value = (C.Device == nullptr) ? AllOnes : (C.Device->PortRead(Port - C.Base, Width) & AllOnes);
  if (Clock_.WarpEnabled) {
    // An unclaimed port reads all ones for ever.
    const uint64_t QuietUntil = (C.Device == nullptr) ? UINT64_MAX : C.Device->QuietUntilNs(Port - C.Base, Width);
    Clock_.NoteRead(uint32_t{Port} << 8 | Width, Value, QuietUntil);
  }
  NotifyObservers({Clock_.NowNs(), Port, Width, false, Value});
  return Value;
}

void SimPortBus::ObservedWrite(Claim C, uint16_t Port, uint8_t Width, uint32_t Value) {
  if (C.Device != nullptr) {
    C.Device->PortWrite(Port - C.Base, Width, Value);
  }
  Clock_.NoteActivity();
  NotifyObservers({Clock_.NowNs(), Port, Width, true, Value});
}

void SimPortBus::AddObserver(std::function<void(const PortAccess &)> Observer) {
  Observers_.push_back(std::move(Observer));
}

void SimPortBus::NotifyObservers(const PortAccess &Access) {
  for (auto &Observer : Observers_) {
    Observer(Access);
  }
}

}  // namespace host
