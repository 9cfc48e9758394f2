// The port I/O face: 8/16/32-bit reads and writes by port number. The simulated
// backend dispatches to device models by port range; an unclaimed port reads all ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/VirtualClock.h"

namespace host {

// The bits an access of Width bytes carries: what an undecoded read returns, and what
// a bus keeps of a value. Every bit from 4 bytes up.
inline uint32_t AccessMask(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * Width)) - 1); }

struct PortAccess {
  uint64_t TimeNs;
  uint16_t Port;
  uint8_t Width;  // bytes: 1, 2 or 4
  bool IsWrite;
  uint32_t Value;
};

// A device model on the port bus; Offset is relative to the device's base.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t PortRead(uint16_t Offset, uint8_t Width) = 0;
  virtual void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) = 0;
  // For a warping clock: the time before which reading Offset again returns what it
  // just returned and changes nothing, as long as nothing is written. 0: no promise.
  virtual uint64_t QuietUntilNs(uint16_t Offset, uint8_t Width) {
    (void)Offset;
    (void)Width;
    return 0;
  }
};

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint32_t Read(uint16_t Port, uint8_t Width) = 0;
  virtual void Write(uint16_t Port, uint8_t Width, uint32_t Value) = 0;
};

class SimPortBus final : public PortIo {
 public:
  explicit SimPortBus(VirtualClock &Clock) : Clock_(Clock) {}

  // Claims [Base, Base + Count). Returns false (and claims nothing) when the range
  // overlaps a device already attached.
  bool Attach(uint16_t Base, uint16_t Count, PortDevice *Device, std::string Name = {});
  void Detach(PortDevice *Device);

  // Inline: the library's port functions call the bus directly when it is the backend.
  // With nobody listening (no observer, the clock not warping) an access is the
  // device's access alone: every port has a device (an unclaimed one reads all ones)
  // and every page of the index exists (an unclaimed page is the shared empty one),
  // so the fast path tests nothing but whether anyone listens.
  uint32_t Read(uint16_t Port, uint8_t Width) override {
    Clock_.Advance(Clock_.PortAccessCostNs);
    AccessCount_++;
    const Claim C = Find(Port);
    if (Clock_.WarpEnabled || Observed_) [[unlikely]] {
      return ObservedRead(C, Port, Width);
    }
    return C.Device->PortRead(C.Offset, Width) & AccessMask(Width);
  }
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override {
    Clock_.Advance(Clock_.PortAccessCostNs);
    AccessCount_++;
    const Claim C = Find(Port);
    if (Clock_.WarpEnabled || Observed_) [[unlikely]] {
      ObservedWrite(C, Port, Width, Value);
      return;
    }
    C.Device->PortWrite(C.Offset, Width, Value);
  }

  // Observers see every access after it happened (traces, VCD writers, tests).
  void AddObserver(std::function<void(const PortAccess &)> Observer);
  uint64_t AccessCount() const { return AccessCount_; }

 private:
  struct Range {
    uint16_t Base;
    uint16_t Count;
    PortDevice *Device;
    std::string Name;
  };
  // Which device claims each port and the port's offset in its range, by index so
  // that an access does not search: per high byte of the port a page, made when a
  // range first reaches it. An unclaimed port has the unclaimed device (all ones for
  // ever, writes go nowhere; in PortIo.cpp, out of the compiler's sight so that it is
  // not guessed as the likely device); a page no range reaches is the shared empty one.
  struct Claim {
    PortDevice *Device = nullptr;
    uint16_t Offset = 0;
  };
  using ClaimPage = std::array<Claim, 256>;
  static const ClaimPage EmptyPage;
  static const Claim UnclaimedClaim;

  Claim Find(uint16_t Port) const { return (*Pages_[Port >> 8])[Port & 0xFF]; }
  void Reindex();
  // An access the warping clock or the observers hear of.
  uint32_t ObservedRead(Claim C, uint16_t Port, uint8_t Width);
  void ObservedWrite(Claim C, uint16_t Port, uint8_t Width, uint32_t Value);
  void NotifyObservers(const PortAccess &Access);

  VirtualClock &Clock_;
  std::vector<Range> Ranges_;
  std::array<std::unique_ptr<ClaimPage>, 256> Claims_;  // the pages ranges reach
  std::array<const ClaimPage *, 256> Pages_ = EmptyPages();  // each page, or the empty one
  static std::array<const ClaimPage *, 256> EmptyPages();
  std::vector<std::function<void(const PortAccess &)>> Observers_;
  bool Observed_ = false;  // Observers_ is not empty
  uint64_t AccessCount_ = 0;
};

}  // namespace host
