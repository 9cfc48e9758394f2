// PCI configuration space by bus/device/function/offset. Functions are modelled by
// PciFunction objects; an absent function reads all ones and ignores writes.
#pragma once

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

struct PciConfigAccess {
  uint8_t Bus, Device, Function;
  uint16_t Offset;
  uint8_t Width;
  bool IsWrite;
  uint32_t Value;
};

class PciConfigSpace {
 public:
  virtual ~PciConfigSpace() = default;
  void Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction *Model);
  virtual uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width);
  virtual void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value);
  void AddObserver(std::function<void(const PciConfigAccess &)> Observer);

 private:
  std::map<uint32_t, PciFunction *> Functions_;
  std::vector<std::function<void(const PciConfigAccess &)>> Observers_;
};

}  // namespace host
