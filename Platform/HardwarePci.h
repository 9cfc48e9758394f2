// PCI configuration space through configuration mechanism #1: the address register
// at 0xCF8 (enable bit 31, bus 23:16, device 15:11, function 10:8, dword offset 7:2)
// and the data window at 0xCFC..0xCFF, on any port I/O backend. The mechanism reaches
// the first 256 bytes of each function; beyond them a read is all ones and a write
// is dropped.
#pragma once

#include <functional>

#include "Platform/PciConfig.h"
#include "Platform/PortIo.h"

namespace host {

class PortPciConfig : public PciConfigSpace {
 public:
  explicit PortPciConfig(PortIo &Ports) : Ports_(Ports) {}

  uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) override;
  void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value) override;

  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;
  // The address register's value for a register (its dword).
  static uint32_t Address(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset);
  // Sees every configuration access the driver made, once done (a capture records
  // them as such, not as the port cycles they take).
  std::function<void(const PciConfigAccess &)> Observer;

 private:
  // Whether the access fits the window: a known width, inside 256 bytes and not
  // crossing its dword.
  static bool Reachable(uint16_t Offset, uint8_t Width);
  PortIo &Ports_;
};

}  // namespace host
