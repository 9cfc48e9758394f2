/*
 * Splits port accesses into single-register reads and writes: a one-byte access goes straight to
 * ReadByte or WriteByte, a wider one through a loop that builds or takes apart a little-endian
 * value.
 */
#include "Simulator/ByteRegisterDevice.h"

namespace host {

uint32_t ByteRegisterDevice::PortRead(uint16_t Offset, uint8_t Width) {
  if (Width == 1) {  // the drivers' every access
    return (Offset < RegisterCount_) ? ReadByte(Offset) : 0xFF;
  }
  return ReadBytes(Offset, Width);
}

uint32_t ByteRegisterDevice::ReadBytes(uint16_t Offset, uint8_t Width) {
  uint32_t Value = 0;
  for (uint8_t Index = 0; Index < Width; Index++) {
    const uint16_t Register = static_cast<uint16_t>(Offset + Index);
    const uint32_t Byte = (Register < RegisterCount_) ? ReadByte(Register) : 0xFF;
    // Index 0 lands in the low byte: a two-byte read at the last register gives that register in
    // bits 0 to 7 and 0xFF in bits 8 to 15.
    Value |= Byte << (8 * Index);
  }
  return Value;
}

void ByteRegisterDevice::PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) {
  if (Width == 1) {
    if (Offset < RegisterCount_) {
      WriteByte(Offset, static_cast<uint8_t>(Value));
    }
    return;
  }
  WriteBytes(Offset, Width, Value);
}

void ByteRegisterDevice::WriteBytes(uint16_t Offset, uint8_t Width, uint32_t Value) {
  for (uint8_t Index = 0; Index < Width; Index++) {
    const uint16_t Register = static_cast<uint16_t>(Offset + Index);
    if (Register < RegisterCount_) {
      WriteByte(Register, static_cast<uint8_t>(Value >> (8 * Index)));
    }
  }
}

}  // namespace host
