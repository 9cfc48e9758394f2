#include "Platform/HardwarePci.h"

namespace host {

uint32_t PortPciConfig::Address(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset) {
  return 0x80000000u | uint32_t{Bus} << 16 | uint32_t{Device & 0x1Fu} << 11 | uint32_t{Function & 0x7u} << 8 |
         (Offset & 0xFCu);
}

bool PortPciConfig::Reachable(uint16_t Offset, uint8_t Width) {
  if (Width != 1 && Width != 2 && Width != 4) {
    return false;
  }
  return Offset < 0x100 && (Offset & 3u) + Width <= 4;
}

uint32_t PortPciConfig::Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) {
  if (!Reachable(Offset, Width)) {
    return AccessMask(Width);
  }
  Ports_.Write(kAddressPort, 4, Address(Bus, Device, Function, Offset));
  return Ports_.Read(static_cast<uint16_t>(kDataPort + (Offset & 3u)), Width);
}

void PortPciConfig::Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width,
                          uint32_t Value) {
  if (!Reachable(Offset, Width)) {
    return;
  }
  Ports_.Write(kAddressPort, 4, Address(Bus, Device, Function, Offset));
  Ports_.Write(static_cast<uint16_t>(kDataPort + (Offset & 3u)), Width, Value & AccessMask(Width));
}

}  // namespace host
