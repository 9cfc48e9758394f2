// A device of byte-wide registers on the port bus. A wider access is one byte access
// per register, lowest offset first; past the last register reads are all ones and
// writes go nowhere, as on an undecoded port.
#pragma once

#include <cstdint>

#include "Platform/PortIo.h"

namespace host {

class ByteRegisterDevice : public PortDevice {
 public:
  explicit ByteRegisterDevice(uint16_t RegisterCount) : RegisterCount_(RegisterCount) {}

  uint32_t PortRead(uint16_t Offset, uint8_t Width) final;
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) final;

 protected:
  virtual uint8_t ReadByte(uint16_t Register) = 0;
  virtual void WriteByte(uint16_t Register, uint8_t Value) = 0;

 private:
  // A wider access, one register at a time; apart so that the one-byte access, every
  // access the drivers make, saves no registers for the loop.
  [[gnu::noinline]] uint32_t ReadBytes(uint16_t Offset, uint8_t Width);
  [[gnu::noinline]] void WriteBytes(uint16_t Offset, uint8_t Width, uint32_t Value);

  uint16_t RegisterCount_;
};

}  // namespace host
