/*
 * Keeps the port decode of a 24-bit timer in step with two PCI function models. A config write to
 * function 0 lands in its register bytes and then re-runs the decode, which attaches the timer to
 * the port bus or detaches it, while function 2 refreshes its copy of the base on each read. The
 * timer has no running counter: its count is an offset plus the ticks the virtual clock has made,
 * so setting or thawing it only reworks that offset. The buses are given raw pointers to the
 * models, so the destructor detaches them before the members are freed.
 */
#include "Simulator/PchAcpi.h"

namespace host {

// Function 0: the ACPI base register keeps bits 15:7 (a 128-byte block) and reads
// bit 0 as 1 (an I/O space); the ACPI control register's enable bit switches the
// decode of the block.
class PchAcpi::LpcFunctionModel : public PciRegisterFunction {
 public:
  explicit LpcFunctionModel(PchAcpi &Owner) : Owner_(Owner) {
    Set16(0x00, 0x8086);  // vendor
    Set16(0x02, 0xA1C1);  // device
    Registers[0x0B] = 0x06;  // bridge
    Registers[0x0A] = 0x01;  // ISA
    ReadOnly.fill(0xFF);
    Registers[AcpiBaseOffset] = 0x01;
    // Bits 6:0 are read-only and bit 7 is not, so with the fully writable byte above it a write of
    // 0x18FF reads back as 0x1881.
    ReadOnly[AcpiBaseOffset] = 0x7F;
    ReadOnly[AcpiBaseOffset + 1] = 0x00;
    ReadOnly[AcpiControlOffset] = static_cast<uint8_t>(~(AcpiEnableBit | 0x07));
  }
  void ConfigWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override {
    // The masked bytes must be stored first, because the decode is worked out from the registers.
    PciRegisterFunction::ConfigWrite(Offset, Width, Value);
    Owner_.UpdateDecode();
  }
  // Stores past the read-only mask, low byte first, and leaves the decode as it is; a caller that
  // changes the base has to update it.
  void Set16(uint16_t Offset, uint16_t Value) {
    Registers[Offset] = static_cast<uint8_t>(Value);
    Registers[Offset + 1] = static_cast<uint8_t>(Value >> 8);
  }
  uint16_t Get16(uint16_t Offset) const {
    return static_cast<uint16_t>(Registers[Offset] | (Registers[Offset + 1] << 8));
  }

 private:
  PchAcpi &Owner_;
};

// Function 2: its register at 0x40 names the ACPI I/O block.
class PchAcpi::PmcFunctionModel : public PciRegisterFunction {
 public:
  explicit PmcFunctionModel(PchAcpi &Owner) : Owner_(Owner) {
    Registers[0x00] = 0x86;
    Registers[0x01] = 0x80;
    Registers[0x02] = 0xA1;
    Registers[0x03] = 0xA1;
    Registers[0x0B] = 0x05;  // memory controller class: power management
    Registers[0x0A] = 0x80;
    ReadOnly.fill(0xFF);
  }
  uint32_t ConfigRead(uint16_t Offset, uint8_t Width) override {
    // Worked out on each read, so a moved function 0 base shows at once. The followed value
    // includes the type bit (base 0x1800 reads 0x1801); an override is returned as given.
    const uint16_t Base = Owner_.Function2AcpiBase_.value_or(Owner_.Lpc_->Get16(AcpiBaseOffset));
    Registers[AcpiBaseOffset] = static_cast<uint8_t>(Base);
    Registers[AcpiBaseOffset + 1] = static_cast<uint8_t>(Base >> 8);
    return PciRegisterFunction::ConfigRead(Offset, Width);
  }

 private:
  PchAcpi &Owner_;
};

// The PM1 timer register: 32 bits wide, the count in bits 23:0, read-only.
class PchAcpi::TimerModel : public PortDevice {
 public:
  explicit TimerModel(PchAcpi &Owner) : Owner_(Owner) {}
  // The bus keeps the bytes the access is wide.
  uint32_t PortRead(uint16_t Offset, uint8_t) override { return Owner_.TimerValue() >> (8 * Offset); }
  void PortWrite(uint16_t, uint8_t, uint32_t) override {}

 private:
  PchAcpi &Owner_;
};

PchAcpi::PchAcpi(VirtualClock &Clock, PciConfigSpace &Pci, SimPortBus &Ports)
    : Clock_(Clock), Pci_(Pci), Ports_(Ports) {
  Lpc_ = std::make_unique<LpcFunctionModel>(*this);
  Pmc_ = std::make_unique<PmcFunctionModel>(*this);
  Timer_ = std::make_unique<TimerModel>(*this);
  Pci_.Attach(Bus, Device, LpcFunction, Lpc_.get());
  Pci_.Attach(Bus, Device, PmcFunction, Pmc_.get());
}

PchAcpi::~PchAcpi() {
  Ports_.Detach(Timer_.get());
  Pci_.Detach(Bus, Device, LpcFunction);
  Pci_.Detach(Bus, Device, PmcFunction);
}

void PchAcpi::PresetAcpiSpace(uint16_t Base, bool Enabled) {
  Lpc_->Set16(AcpiBaseOffset, static_cast<uint16_t>((Base & 0xFF80) | 0x01));
  Lpc_->Registers[AcpiControlOffset] =
      static_cast<uint8_t>(Enabled ? (Lpc_->Registers[AcpiControlOffset] | AcpiEnableBit)
                                   : (Lpc_->Registers[AcpiControlOffset] & ~AcpiEnableBit));
  UpdateDecode();
}

uint16_t PchAcpi::AcpiBase() const { return static_cast<uint16_t>(Lpc_->Get16(AcpiBaseOffset) & 0xFF80); }

bool PchAcpi::AcpiEnabled() const { return (Lpc_->Registers[AcpiControlOffset] & AcpiEnableBit) != 0; }

std::optional<uint16_t> PchAcpi::TimerPort() const { return DecodedTimerPort_; }

void PchAcpi::SetFunction2AcpiBase(std::optional<uint16_t> Value) { Function2AcpiBase_ = Value; }

uint64_t PchAcpi::TicksAt(uint64_t Ns) const { return CountAt(Ns, PmTimerHz); }

uint32_t PchAcpi::TimerValue() const {
  if (Frozen_) {
    return FrozenValue_;
  }
  return static_cast<uint32_t>((TimerOffset_ + TicksAt(Clock_.NowNs())) & PmTimerMask);
}

void PchAcpi::SetTimerValue(uint32_t Value) {
  // Stored even while the timer runs; if it is frozen, this is the value reads return from now on.
  FrozenValue_ = Value & PmTimerMask;
  // The subtraction may wrap, which the mask makes harmless: count 0x10 set at tick 0x30 gives
  // offset 0xFFFFE0, and 0xFFFFE0 + 0x30 masks back to 0x10.
  TimerOffset_ = (uint64_t{FrozenValue_} - TicksAt(Clock_.NowNs())) & PmTimerMask;
}

void PchAcpi::FreezeTimer(bool Frozen) {
  if (Frozen && !Frozen_) {
    // Taken while Frozen_ is still false, so this is the running count.
    FrozenValue_ = TimerValue();
  } else if (!Frozen && Frozen_) {
    Frozen_ = false;
    // Rebases the offset on the kept count, so the time spent frozen is not counted.
    SetTimerValue(FrozenValue_);
  }
  Frozen_ = Frozen;
}

void PchAcpi::RemoveTimer() {
  TimerPresent_ = false;
  UpdateDecode();
}

void PchAcpi::RemoveFunction2() { Pci_.Detach(Bus, Device, PmcFunction); }

void PchAcpi::UpdateDecode() {
  const std::optional<uint16_t> Wanted =
      AcpiEnabled() && TimerPresent_ ? std::optional<uint16_t>(static_cast<uint16_t>(AcpiBase() + PmTimerOffset))
                                     : std::nullopt;
  // Config writes to other registers end here, without touching the port bus.
  if (Wanted == DecodedTimerPort_) {
    return;
  }
  Ports_.Detach(Timer_.get());
  // Cleared before the attach, so a refused port leaves no timer port reported and the next update
  // tries again.
  DecodedTimerPort_.reset();
  if (Wanted && Ports_.Attach(*Wanted, 4, Timer_.get(), "ACPI PM timer")) {
    DecodedTimerPort_ = Wanted;
  }
}

}  // namespace host
