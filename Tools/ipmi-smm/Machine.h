// The simulated machine of one invocation: the platform built from its setup, what it
// looked like before the boot, the boot itself (the driver loaded as the SMM core loads
// it) and the published protocol, located as other SMM code locates it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformFile.h"
#include "Simulator/PlatformDescription.h"

namespace host::tool {

// What the summary compares after the boot.
struct BeforeBoot {
  std::vector<uint8_t> Variable;  // empty when absent
  bool VariablePresent = false;
  std::optional<RtcDateTime> Rtc;
  std::optional<uint32_t> SelTime;  // nothing when the BMC does not answer
  uint64_t PostErrorMap = 0;
  uint16_t AcpiBase = 0;  // the controller hub's ACPI space as firmware left it
  bool AcpiEnabled = false;
};

class Machine {
 public:
  explicit Machine(const PlatformSetup &Setup);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Takes the "before" picture. Call after the state folder (whose CMOS stands in place
  // of the description's time and raw bytes) and the debug level have been applied.
  void PrepareBoot();
  // Runs the library constructors and the entry, and brings in the protocols that
  // arrive after it. Returns the entry's status.
  EFI_STATUS Boot();
  // The published protocol from the SMM protocol database, nullptr when none.
  IPMI_INTERFACE_PROTOCOL *LocateProtocol() const;

  const PlatformSetup &Setup() const { return Setup_; }
  BuiltPlatform &Platform() { return *Built_; }
  const BeforeBoot &Before() const { return Before_; }
  EFI_STATUS EntryStatus() const { return EntryStatus_; }
  uint64_t BootEndNs() const { return BootEndNs_; }
  uint64_t BootPortAccesses() const { return BootPortAccesses_; }
  uint64_t BootSmbusTransactions() const { return BootSmbusTransactions_; }
  uint64_t BootPciAccesses() const { return BootPciAccesses_; }

 private:
  PlatformSetup Setup_;
  std::unique_ptr<BuiltPlatform> Built_;
  BeforeBoot Before_;
  EFI_STATUS EntryStatus_ = EFI_NOT_STARTED;
  uint64_t BootEndNs_ = 0;
  uint64_t BootPortAccesses_ = 0;
  uint64_t BootSmbusTransactions_ = 0;
  uint64_t BootPciAccesses_ = 0;
};

}  // namespace host::tool
