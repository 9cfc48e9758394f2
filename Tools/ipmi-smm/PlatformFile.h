// The platform file: a TOML description of the machine the driver boots on. Every field
// has a default; an empty file (or none) is the embedded default platform: one KCS BMC
// at 0xCA2 with its status register at offset 1, a healthy BMC, the RTC holding the
// host's time and the SEL clock set from it (PcdSelTimeSyncMode 1).
// docs/platform-file.md is the reference of every table and key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SmbusHostController.h"
#include "Simulator/HeciModel.h"
#include "Simulator/PlatformDescription.h"
#include "Simulator/RtcModel.h"

namespace host::tool {

// What the tool sets on the built platform beyond the description.
struct PlatformSetup {
  std::string Source = "(embedded default)";  // the file it came from
  PlatformDescription Description;

  // The RTC's number and hour modes, its faults, and its time (the host's time at boot
  // when not given).
  bool RtcBinary = false;
  bool Rtc24Hour = true;
  RtcFaults Rtc;
  std::vector<ScheduledFaults<RtcFaults>> RtcScheduled;
  bool RtcTimeGiven = false;
  // CMOS bytes (index 0 to 127) exactly as given, stored over the time and the modes.
  std::map<uint8_t, uint8_t> CmosBytes;

  // The virtual clock skips ahead through spins that can see no change. Unset: on when
  // a BMC is external, whose silences would otherwise be spun through at full cost.
  std::optional<bool> Warp;

  HeciFaults HeciFault;
  std::vector<ScheduledFaults<HeciFaults>> HeciScheduled;
  std::vector<SmbusFaultRule> SmbusFaults;

  // The BMCs' power states and SEL-clock answers not held in the description.
  struct BmcExtras {
    std::optional<uint8_t> SystemPowerState;
    std::optional<uint32_t> SelTimeAnswer;
  };
  std::vector<BmcExtras> Bmcs = std::vector<BmcExtras>(1);

  // Interfaces a capture stands for (`replay = "FILE"`) in place of their model.
  struct ReplayedInterface {
    size_t Interface;  // index into Description.Interfaces
    std::string Capture;
  };
  std::vector<ReplayedInterface> Replays;
};

PlatformSetup EmbeddedDefaultPlatform();

// Reads a platform file. On any problem returns false and says where (file, line,
// column and key), what is wrong and what would be accepted; Setup is then untouched.
bool LoadPlatformFile(const std::string &Path, PlatformSetup *Setup, std::string *Error);
// The same from text (Source names it in messages).
bool ParsePlatformText(const std::string &Text, const std::string &Source, PlatformSetup *Setup, std::string *Error);

}  // namespace host::tool
