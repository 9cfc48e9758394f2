// The shared test fixture: a host platform booted the way the driver's image loads.
//
//   #include "Support/PlatformFixture.h"
//   class KcsTest : public host::PlatformTest {};          // defaults: see SetUp
//   TEST_F(KcsTest, Something) {
//     Platform().Ports.Attach(...);                        // the platform, current
//     ... driver calls ...
//     EXPECT_TRUE(HasLine("[IpmiInterfaceCommon] ..."));   // a completed debug line
//   }
//
// SetUp builds a HostPlatform (HostPlatform::Current() for the test) and the
// controller hub (device 31 functions 0 and 2 with the ACPI PM timer), installs the
// SMM status-code listener, seeds "DebugMessageConfig" so that every level but
// 0x10/0x20 passes (byte 0 = 4), and boots: publishes the TSC-frequency
// configuration table at Clock.TscHz, binds the service tables and runs
// DebugReportConstructor and then TscTimerLibConstructor. To change any of that, set
// Options in the derived fixture's constructor; with Options.Boot = false, adjust the
// platform in the test and then call Boot() yourself.
//
// With IPMI_TEST_DEBUG_LINES set in the environment every completed debug line is
// also written to stderr.
//
// The driver's module variables (the kept debug level, the kept status-code
// protocol, the TSC frequency) live as long as the process: ctest runs every test in
// a process of its own; a test binary run by hand runs them one after another, so a
// test that depends on a fresh debug level or routing state needs ctest (or
// --gtest_filter for that one test).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "IpmiInterface.h"
#include "Platform/HostPlatform.h"
#include "Simulator/PchAcpi.h"

namespace host {

struct PlatformTestOptions {
  bool PublishTscTable = true;           // the table holds Clock.TscHz
  bool InstallSmmStatusCode = true;      // the listener's SMM protocol
  bool InstallRuntimeStatusCode = false;  // the listener's runtime protocol
  bool SeedDebugMessageConfig = true;    // "DebugMessageConfig" byte 0 = 4
  bool Boot = true;                      // bind the tables and run the constructors in SetUp
};

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTestOptions Options;

  void SetUp() override;
  void TearDown() override;

  // Publishes the TSC table (when asked), binds the service tables and runs the
  // library constructors in image-load order; the first constructor error, else
  // EFI_SUCCESS.
  EFI_STATUS Boot();

  HostPlatform &Platform() { return *Platform_; }
  PchAcpi &Pch() { return *Pch_; }

  // The text of every completed debug line so far (without the line break).
  std::vector<std::string> DebugLines() const;
  // Whether a completed line reads exactly Text.
  bool HasLine(std::string_view Text) const;

  // A zeroed context record from SMM pool, as the entry sets it up before bring-up:
  // signature, Timeout 5 s, RetryCount 3, CheckSmbusReady = IpmiCheckSmbusReadyDefault.
  IPMI_INTERFACE_PRIVATE *NewRecord();

 private:
  std::unique_ptr<HostPlatform> Platform_;
  std::unique_ptr<PchAcpi> Pch_;
  uint64_t TscFrequencyTable_ = 0;
};

// The "DebugMessageConfig" contents that select preset Preset (byte 0).
std::vector<uint8_t> DebugMessageConfigPreset(uint8_t Preset);

}  // namespace host
