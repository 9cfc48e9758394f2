/*
 * Each access first writes the target dword's address to 0xCF8 and then moves the data through the
 * window at 0xCFC. The two port cycles form a pair, and another write to 0xCF8 between them would
 * redirect the data.
 */
#include "Platform/HardwarePci.h"

namespace host {

uint32_t PortPciConfig::Address(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset) {
  // Bus 0, device 31, function 3, offset 0x41 gives 0x8000FB40; the two low offset bits pick the
  // data port instead, here 0xCFD.
  return 0x80000000u | uint32_t{Bus} << 16 | uint32_t{Device & 0x1Fu} << 11 | uint32_t{Function & 0x7u} << 8 |
         (Offset & 0xFCu);
}

bool PortPciConfig::Reachable(uint16_t Offset, uint8_t Width) {
  if (Width != 1 && Width != 2 && Width != 4) {
    return false;
  }
  // Offset 0x42 with width 2 fits (2 + 2 = 4); offset 0x43 does not (3 + 2 = 5).
  return Offset < 0x100 && (Offset & 3u) + Width <= 4;
}

uint32_t PortPciConfig::Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) {
  uint32_t Value = AccessMask(Width);
  if (Reachable(Offset, Width)) {
    Ports_.Write(kAddressPort, 4, Address(Bus, Device, Function, Offset));
    Value = Ports_.Read(static_cast<uint16_t>(kDataPort + (Offset & 3u)), Width);
  }
  if (Observer) {
    Observer({Bus, Device, Function, Offset, Width, false, Value});
  }
  return Value;
}

void PortPciConfig::Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width,
                          uint32_t Value) {
  if (Reachable(Offset, Width)) {
    Ports_.Write(kAddressPort, 4, Address(Bus, Device, Function, Offset));
    Ports_.Write(static_cast<uint16_t>(kDataPort + (Offset & 3u)), Width, Value & AccessMask(Width));
  }
  if (Observer) {
    Observer({Bus, Device, Function, Offset, Width, true, Value & AccessMask(Width)});
  }
}

}  // namespace host
