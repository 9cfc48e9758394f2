// A device of byte-wide registers on the port bus. A wider access is one byte access
// per register, lowest offset first; past the last register reads are all ones and
// writes go nowhere, as on an undecoded port.
//
// Registers names the model, which has ReadByte(Register) and WriteByte(Register,
// Value): they are called directly, not through a second virtual call per access.
#pragma once

#include <cstdint>

#include "Platform/PortIo.h"

namespace host {

template <class Registers>
class ByteRegisterDevice : public PortDevice {
 public:
  explicit ByteRegisterDevice(uint16_t RegisterCount) : RegisterCount_(RegisterCount) {}

  uint32_t PortRead(uint16_t Offset, uint8_t Width) final {
    if (Width == 1) {  // the drivers' every access
      return (Offset < RegisterCount_) ? Model().ReadByte(Offset) : 0xFF;
    }
    return ReadBytes(Offset, Width);
  }
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) final {
    if (Width == 1) {
      if (Offset < RegisterCount_) {
        Model().WriteByte(Offset, static_cast<uint8_t>(Value));
      }
      return;
    }
    WriteBytes(Offset, Width, Value);
  }

 private:
  Registers &Model() { return static_cast<Registers &>(*this); }

  // A wider access, one register at a time; apart so that the one-byte access, every
  // access the drivers make, saves no registers for the loop.
  [[gnu::noinline]] uint32_t ReadBytes(uint16_t Offset, uint8_t Width) {
    uint32_t Value = 0;
    for (uint8_t Index = 0; Index < Width; Index++) {
      const uint16_t Register = static_cast<uint16_t>(Offset + Index);
      const uint32_t Byte = (Register < RegisterCount_) ? Model().ReadByte(Register) : 0xFF;
      Value |= Byte << (8 * Index);
    }
    return Value;
  }
  [[gnu::noinline]] void WriteBytes(uint16_t Offset, uint8_t Width, uint32_t Value) {
    for (uint8_t Index = 0; Index < Width; Index++) {
      const uint16_t Register = static_cast<uint16_t>(Offset + Index);
      if (Register < RegisterCount_) {
        Model().WriteByte(Register, static_cast<uint8_t>(Value >> (8 * Index)));
      }
    }
  }

  uint16_t RegisterCount_;
};

}  // namespace host
