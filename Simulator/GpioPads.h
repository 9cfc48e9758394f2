// The controller hub's GPIO pads as the driver sees them through the GPIO library:
// each pad has a configuration (two 32-bit words in the library's encoding) and an
// electrical input level. A pad's level comes from a fixed value or from a source
// such as the BMC's ready line.
//
// Configuration word 0 fields (a written field of 0 leaves the pad's field as it is):
//   bits 4..0 pad mode (0x11 GPIO), bits 6..5 ownership (3 host GPIO driver),
//   bits 12..7 direction (0x05 input, 0x07 input inverted, 0x09 output).
// The input value read is the level, inverted when the direction says so.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Platform/GpioLibrary.h"
#include "Simulator/Bmc.h"

namespace host {

// The BMC-ready pad of this board family.
constexpr GPIO_PAD kBmcReadyPad = 0x01010015;

constexpr uint32_t kGpioPadModeGpio = 0x11;
constexpr uint32_t kGpioOwnHost = 0x3;
constexpr uint32_t kGpioDirInput = 0x05;
constexpr uint32_t kGpioDirInputInverted = 0x07;
constexpr uint32_t kGpioDirOutput = 0x09;

struct GpioPadAccess {
  enum Kind { GetConfig, SetConfig, GetInput } What;
  GPIO_PAD Pad;
  GPIO_CONFIG Config;  // the record read or written (GetConfig/SetConfig)
  uint32_t Value;      // the input value (GetInput)
};

class GpioPads : public GpioController {
 public:
  // A pad that reads Level; its configuration as given.
  void AddPad(GPIO_PAD Pad, uint32_t Level, GPIO_CONFIG Config = {0, 0});
  // The pad's level follows Source on every read.
  void SetLevelSource(GPIO_PAD Pad, std::function<uint32_t()> Source);
  // The BMC drives ReadyLevel on the pad once its firmware runs (Started()), the other
  // level while it boots. Boards wire the line active-low: the driver reads 0 = ready.
  void WireBmcReady(GPIO_PAD Pad, const BmcBackend &Bmc, uint32_t ReadyLevel = 0);
  // A line stuck at Level whatever drives it (nullopt releases it).
  void Stick(GPIO_PAD Pad, std::optional<uint32_t> Level);

  GPIO_CONFIG ConfigOf(GPIO_PAD Pad) const;
  uint32_t LevelOf(GPIO_PAD Pad) const;
  bool Has(GPIO_PAD Pad) const { return Pads_.count(Pad) != 0; }

  EFI_STATUS GetPadConfig(GPIO_PAD Pad, GPIO_CONFIG *Config) override;
  EFI_STATUS SetPadConfig(GPIO_PAD Pad, const GPIO_CONFIG &Config) override;
  EFI_STATUS GetInputValue(GPIO_PAD Pad, uint32_t *Value) override;

  std::vector<GpioPadAccess> Accesses;  // every library call that reached a pad

 private:
  struct Pad {
    GPIO_CONFIG Config{0, 0};
    uint32_t Level = 0;
    std::function<uint32_t()> Source;
    std::optional<uint32_t> Stuck;
  };
  std::map<GPIO_PAD, Pad> Pads_;
};

}  // namespace host
