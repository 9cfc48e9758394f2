// PCI configuration space by bus/device/function/offset. Functions are modelled by
// PciFunction objects; an absent function reads all ones and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace host {

class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint32_t ConfigRead(uint16_t Offset, uint8_t Width) = 0;
  virtual void ConfigWrite(uint16_t Offset, uint8_t Width, uint32_t Value) = 0;
};

// A function that is nothing but its 4 KiB of registers (little-endian), every
// bit writable unless ReadOnly marks it. A base for models with a few live registers.
class PciRegisterFunction : public PciFunction {
 public:
  uint32_t ConfigRead(uint16_t Offset, uint8_t Width) override;
  void ConfigWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override;
  std::array<uint8_t, 4096> Registers{};
  std::array<uint8_t, 4096> ReadOnly{};  // per-byte mask of bits that writes keep
};

struct PciConfigAccess {
  uint8_t Bus, Device, Function;
  uint16_t Offset;
  uint8_t Width;  // bytes: 1, 2 or 4
  bool IsWrite;
  uint32_t Value;
};

class PciConfigSpace {
 public:
  virtual ~PciConfigSpace() = default;
  // Device 0..31, Function 0..7; a second model at the same place replaces the first.
  void Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction *Model);
  void Detach(uint8_t Bus, uint8_t Device, uint8_t Function);
  // Offset 0..4095; an access that runs past the function's space reads all ones
  // and writes nothing.
  virtual uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width);
  virtual void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value);
  void AddObserver(std::function<void(const PciConfigAccess &)> Observer);
  uint64_t AccessCount() const { return AccessCount_; }

 private:
  PciFunction *Find(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) const;
  void Notify(const PciConfigAccess &Access);
  std::map<uint32_t, PciFunction *> Functions_;
  std::vector<std::function<void(const PciConfigAccess &)>> Observers_;
  uint64_t AccessCount_ = 0;
};

}  // namespace host
