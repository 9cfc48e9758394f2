// The platform file: a TOML description of the machine the driver boots on. Every field
// has a default; an empty file (or none) is the embedded default platform: one KCS BMC
// at 0xCA2 with its status register at offset 1, a healthy BMC, the RTC holding the
// host's time and the SEL clock set from it (PcdSelTimeSyncMode 1).
// docs/platform-file.md is the reference of every table and key.
#pragma once

#include <string>
#include <vector>

#include "Simulator/PlatformDescription.h"

namespace host::tool {

// A platform file as read: the description the platform builder builds, where it came
// from, and what stands in for a model at boot.
struct PlatformSetup {
  std::string Source = "(embedded default)";  // the file it came from
  PlatformDescription Description;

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
