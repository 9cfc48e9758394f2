/*
 * Answers the GPIO library's calls from a map of simulated pads. The setup calls create a pad on
 * first use, while the three library calls refuse an unknown pad with EFI_INVALID_PARAMETER and
 * leave no record of it in Accesses. LevelOf settles the electrical level, and GetInputValue alone
 * applies the direction's inversion to it.
 */
#include "Simulator/GpioPads.h"

namespace host {
namespace {

// A field of word 0 written as 0 keeps the pad's value.
uint32_t MergeField(uint32_t Old, uint32_t New, uint32_t Shift, uint32_t Width) {
  // Shift 7 and Width 6 give the mask 0x1F80: a New of 0x380 sets direction 7, a New of 0 leaves
  // Old as it was.
  const uint32_t Mask = ((1u << Width) - 1u) << Shift;
  return (New & Mask) != 0 ? (Old & ~Mask) | (New & Mask) : Old;
}

uint32_t DirectionOf(const GPIO_CONFIG &Config) { return (Config.Dw0 >> 7) & 0x3F; }

}  // namespace

// Adding a pad again replaces its level and configuration but keeps its source and stuck level,
// which still win over Level.
void GpioPads::AddPad(GPIO_PAD PadId, uint32_t Level, GPIO_CONFIG Config) {
  Pad &P = Pads_[PadId];
  P.Level = Level & 1;
  P.Config = Config;
}

void GpioPads::SetLevelSource(GPIO_PAD PadId, std::function<uint32_t()> Source) {
  Pads_[PadId].Source = std::move(Source);
}

// The source keeps a pointer to Bmc, so Bmc must outlive every level read of this pad.
void GpioPads::WireBmcReady(GPIO_PAD PadId, const BmcBackend &Bmc, uint32_t ReadyLevel) {
  const BmcBackend *B = &Bmc;
  ReadyLevel &= 1;
  SetLevelSource(PadId, [B, ReadyLevel] { return B->Started() ? ReadyLevel : ReadyLevel ^ 1u; });
}

void GpioPads::Stick(GPIO_PAD PadId, std::optional<uint32_t> Level) {
  Pads_[PadId].Stuck = Level ? std::optional<uint32_t>(*Level & 1) : std::nullopt;
}

GPIO_CONFIG GpioPads::ConfigOf(GPIO_PAD PadId) const {
  auto It = Pads_.find(PadId);
  return It == Pads_.end() ? GPIO_CONFIG{0, 0} : It->second.Config;
}

uint32_t GpioPads::LevelOf(GPIO_PAD PadId) const {
  auto It = Pads_.find(PadId);
  if (It == Pads_.end()) {
    return 0;
  }
  const Pad &P = It->second;
  // A stuck level comes first, so the source isn't even called.
  if (P.Stuck) {
    return *P.Stuck;
  }
  return P.Source ? (P.Source() & 1) : P.Level;
}

EFI_STATUS GpioPads::GetPadConfig(GPIO_PAD PadId, GPIO_CONFIG *Config) {
  auto It = Pads_.find(PadId);
  if (It == Pads_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  *Config = It->second.Config;
  Accesses.push_back({GpioPadAccess::GetConfig, PadId, *Config, 0});
  return EFI_SUCCESS;
}

EFI_STATUS GpioPads::SetPadConfig(GPIO_PAD PadId, const GPIO_CONFIG &Config) {
  auto It = Pads_.find(PadId);
  if (It == Pads_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  GPIO_CONFIG &C = It->second.Config;
  C.Dw0 = MergeField(C.Dw0, Config.Dw0, 0, 5);
  C.Dw0 = MergeField(C.Dw0, Config.Dw0, 5, 2);
  C.Dw0 = MergeField(C.Dw0, Config.Dw0, 7, 6);
  // The other fields of word 0 and word 1 are taken as a whole when non-zero.
  const uint32_t Rest = ~((1u << 13) - 1u);
  // One non-zero bit from bit 13 up replaces all of those bits, zeros included.
  if ((Config.Dw0 & Rest) != 0) {
    C.Dw0 = (C.Dw0 & ~Rest) | (Config.Dw0 & Rest);
  }
  if (Config.Dw1 != 0) {
    C.Dw1 = Config.Dw1;
  }
  // The record holds the configuration as passed in, not the merged result.
  Accesses.push_back({GpioPadAccess::SetConfig, PadId, Config, 0});
  return EFI_SUCCESS;
}

EFI_STATUS GpioPads::GetInputValue(GPIO_PAD PadId, uint32_t *Value) {
  auto It = Pads_.find(PadId);
  if (It == Pads_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t Level = LevelOf(PadId);
  if (DirectionOf(It->second.Config) == kGpioDirInputInverted) {
    Level ^= 1u;
  }
  *Value = Level;
  Accesses.push_back({GpioPadAccess::GetInput, PadId, {0, 0}, Level});
  return EFI_SUCCESS;
}

}  // namespace host
