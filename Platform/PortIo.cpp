/*
 * Builds the per-port index that the bus's inline Read and Write look up, and carries the slower
 * path taken when the clock warps or an observer listens. Ranges_ is the record of claims, and the
 * index is rebuilt from it after each successful Attach and each Detach.
 */
#include "Platform/PortIo.h"

namespace host {

namespace {
class UnclaimedPort final : public PortDevice {
 public:
  uint32_t PortRead(uint16_t, uint8_t Width) override { return AccessMask(Width); }
  void PortWrite(uint16_t, uint8_t, uint32_t) override {}
  uint64_t QuietUntilNs(uint16_t, uint8_t) override { return UINT64_MAX; }
};
constinit UnclaimedPort Unclaimed;
}  // namespace

constinit const SimPortBus::Claim SimPortBus::UnclaimedClaim{&Unclaimed, 0};
// Constant initialisation fills the page before any dynamic initialisation runs, so a bus built as
// a static object already finds it.
constinit const SimPortBus::ClaimPage SimPortBus::EmptyPage = [] {
  ClaimPage Page{};
  Page.fill({&Unclaimed, 0});
  return Page;
}();

std::array<const SimPortBus::ClaimPage *, 256> SimPortBus::EmptyPages() {
  std::array<const ClaimPage *, 256> Pages;
  Pages.fill(&EmptyPage);
  return Pages;
}

bool SimPortBus::Attach(uint16_t Base, uint16_t Count, PortDevice *Device, std::string Name) {
  // Held in 32 bits, since a range of 8 ports at 0xFFF8 ends at 0x10000.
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
  // Pages already made are reset but kept, so the pointers in Pages_ stay valid.
  for (std::unique_ptr<ClaimPage> &Page : Claims_) {
    if (Page) {
      Page->fill(UnclaimedClaim);
    }
  }
  for (const Range &R : Ranges_) {
    for (uint32_t Port = R.Base; Port < uint32_t{R.Base} + R.Count; Port++) {
      std::unique_ptr<ClaimPage> &Page = Claims_[Port >> 8];
      if (!Page) {
        Page = std::make_unique<ClaimPage>(EmptyPage);
        Pages_[Port >> 8] = Page.get();
      }
      (*Page)[Port & 0xFF] = {R.Device, static_cast<uint16_t>(Port - R.Base)};
    }
  }
}

uint32_t SimPortBus::ObservedRead(Claim C, uint16_t Port, uint8_t Width) {
  const uint32_t Value = C.Device->PortRead(C.Offset, Width) & AccessMask(Width);
  if (Clock_.WarpEnabled) {
    // The quiet time is asked for after the read, which may itself have changed it. Port and width
    // share the key: port 0x60 read as one byte gives 0x6001.
    Clock_.NoteRead(uint32_t{Port} << 8 | Width, Value, C.Device->QuietUntilNs(C.Offset, Width));
  }
  NotifyObservers({Clock_.NowNs(), Port, Width, false, Value});
  return Value;
}

void SimPortBus::ObservedWrite(Claim C, uint16_t Port, uint8_t Width, uint32_t Value) {
  C.Device->PortWrite(C.Offset, Width, Value);
  Clock_.NoteActivity();
  NotifyObservers({Clock_.NowNs(), Port, Width, true, Value});
}

void SimPortBus::AddObserver(std::function<void(const PortAccess &)> Observer) {
  Observers_.push_back(std::move(Observer));
  // Takes later accesses off the inline fast path for good.
  Observed_ = true;
}

void SimPortBus::NotifyObservers(const PortAccess &Access) {
  for (auto &Observer : Observers_) {
    Observer(Access);
  }
}

}  // namespace host
