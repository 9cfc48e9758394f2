// The platform controller hub as far as the time base reaches it: PCI device 31
// function 0 with the ACPI I/O base (offset 0x40) and the ACPI I/O enable bit (bit 7
// of offset 0x44), function 2 whose 16-bit register at 0x40 names the ACPI I/O block,
// and the 24-bit ACPI PM timer at base + 8, counting at 3.579545 MHz on the virtual
// clock and decoded on the port bus only while the ACPI I/O space is enabled.
//
//   host::PchAcpi Pch(Platform.Clock, Platform.Pci, Platform.Ports);
//   Pch.SetFunction2AcpiBase(0x0000);  // a platform whose function 2 names no timer
//   Pch.FreezeTimer(true);             // a timer that does not count
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/PciConfig.h"
#include "Platform/PortIo.h"
#include "Platform/VirtualClock.h"

namespace host {

class PchAcpi {
 public:
  static constexpr uint8_t Bus = 0, Device = 31, LpcFunction = 0, PmcFunction = 2;
  static constexpr uint16_t AcpiBaseOffset = 0x40;
  static constexpr uint16_t AcpiControlOffset = 0x44;
  static constexpr uint8_t AcpiEnableBit = 0x80;
  static constexpr uint16_t PmTimerOffset = 8;
  static constexpr uint64_t PmTimerHz = 3579545;
  static constexpr uint32_t PmTimerMask = 0x00FFFFFF;

  PchAcpi(VirtualClock &Clock, PciConfigSpace &Pci, SimPortBus &Ports);
  ~PchAcpi();
  PchAcpi(const PchAcpi &) = delete;
  PchAcpi &operator=(const PchAcpi &) = delete;

  // Firmware left the ACPI I/O space set up before the driver ran.
  void PresetAcpiSpace(uint16_t Base, bool Enabled);
  uint16_t AcpiBase() const;  // function 0 offset 0x40 without its type bit
  bool AcpiEnabled() const;
  // The port of the timer while it is decoded.
  std::optional<uint16_t> TimerPort() const;

  // What function 2 offset 0x40 holds: by default it follows function 0's ACPI base;
  // a value makes it hold that value instead (a platform where it names another
  // block or none).
  void SetFunction2AcpiBase(std::optional<uint16_t> Value);

  // The timer's count: (TimerStart + elapsed ticks) modulo 2^24 unless frozen.
  uint32_t TimerValue() const;
  void SetTimerValue(uint32_t Value);  // the count from now on starts here
  void FreezeTimer(bool Frozen);       // a frozen timer keeps its count
  // A hub without the timer: the enabled ACPI space decodes nothing at base + 8.
  void RemoveTimer();
  // A board whose function 2 is something else: all of it reads all ones.
  void RemoveFunction2();

 private:
  class LpcFunctionModel;
  class PmcFunctionModel;
  class TimerModel;
  void UpdateDecode();
  uint64_t TicksAt(uint64_t Ns) const;

  VirtualClock &Clock_;
  PciConfigSpace &Pci_;
  SimPortBus &Ports_;
  std::unique_ptr<LpcFunctionModel> Lpc_;
  std::unique_ptr<PmcFunctionModel> Pmc_;
  std::unique_ptr<TimerModel> Timer_;
  std::optional<uint16_t> DecodedTimerPort_;
  std::optional<uint16_t> Function2AcpiBase_;
  // Count = (TimerOffset_ + TicksAt(now)) mod 2^24 while running.
  uint64_t TimerOffset_ = 0;
  bool Frozen_ = false;
  bool TimerPresent_ = true;
  uint32_t FrozenValue_ = 0;
};

}  // namespace host
