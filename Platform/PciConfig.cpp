/*
 * Routes each configuration access to the model attached at its bus, device and function, then
 * counts it and reports it to the observers. Find decides whether an access reaches a model, and
 * Read and Write treat a refused access like an absent function. Models are held as plain pointers
 * that are not deleted here, so each must outlive its attachment.
 */
#include "Platform/PciConfig.h"

#include "Platform/PortIo.h"

namespace host {

namespace {

uint32_t Key(uint8_t Bus, uint8_t Device, uint8_t Function) {
  // Bus 1, device 31, function 3 gives 0x1FB.
  return uint32_t{Bus} << 8 | uint32_t{Device & 0x1Fu} << 3 | (Function & 0x7u);
}

bool ValidWidth(uint8_t Width) { return Width == 1 || Width == 2 || Width == 4; }

}  // namespace

uint32_t PciRegisterFunction::ConfigRead(uint16_t Offset, uint8_t Width) {
  uint32_t Value = 0;
  // The lowest offset supplies the lowest byte: 0x34 followed by 0x12 reads as 0x1234. Bytes past
  // the last register read as zero.
  for (uint8_t I = 0; I < Width && Offset + I < Registers.size(); I++) {
    Value |= uint32_t{Registers[Offset + I]} << (8 * I);
  }
  return Value;
}

void PciRegisterFunction::ConfigWrite(uint16_t Offset, uint8_t Width, uint32_t Value) {
  for (uint8_t I = 0; I < Width && Offset + I < Registers.size(); I++) {
    const uint8_t Byte = static_cast<uint8_t>(Value >> (8 * I));
    const uint8_t Keep = ReadOnly[Offset + I];
    // With ReadOnly 0xF0, writing 0x3C over 0xA5 leaves 0xAC.
    Registers[Offset + I] = static_cast<uint8_t>((Registers[Offset + I] & Keep) | (Byte & ~Keep));
  }
}

void PciConfigSpace::Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction *Model) {
  Functions_[Key(Bus, Device, Function)] = Model;
}

void PciConfigSpace::Detach(uint8_t Bus, uint8_t Device, uint8_t Function) {
  Functions_.erase(Key(Bus, Device, Function));
}

PciFunction *PciConfigSpace::Find(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset,
                                  uint8_t Width) const {
  // Key masks device and function, so without this check device 32 would find the model of device
  // 0. The sum is taken in 32 bits: offset 4094 with width 4 ends at 4098 and is refused.
  if (Device > 31 || Function > 7 || !ValidWidth(Width) || uint32_t{Offset} + Width > 4096) {
    return nullptr;
  }
  auto It = Functions_.find(Key(Bus, Device, Function));
  return It == Functions_.end() ? nullptr : It->second;
}

uint32_t PciConfigSpace::Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) {
  PciFunction *Model = Find(Bus, Device, Function, Offset, Width);
  const uint32_t AllOnes = AccessMask(Width);
  const uint32_t Value = Model == nullptr ? AllOnes : (Model->ConfigRead(Offset, Width) & AllOnes);
  Notify({Bus, Device, Function, Offset, Width, false, Value});
  return Value;
}

void PciConfigSpace::Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width,
                           uint32_t Value) {
  const uint32_t Kept = Value & AccessMask(Width);
  if (PciFunction *Model = Find(Bus, Device, Function, Offset, Width)) {
    Model->ConfigWrite(Offset, Width, Kept);
  }
  Notify({Bus, Device, Function, Offset, Width, true, Kept});
}

void PciConfigSpace::AddObserver(std::function<void(const PciConfigAccess &)> Observer) {
  Observers_.push_back(std::move(Observer));
}

void PciConfigSpace::Notify(const PciConfigAccess &Access) {
  AccessCount_++;
  for (auto &Observer : Observers_) {
    Observer(Access);
  }
}

}  // namespace host
