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
// SetUp builds Description with the one platform builder (BuiltPlatform): by default
// FixtureDescription(), a machine with nothing of the driver's own on it (no BMC, no
// interface model, no IpmiData HOB, no "IpmiMultiInterface", no ready pad) but the
// controller hub, the RTC, the SMM status-code protocol, "DebugMessageConfig" letting
// every level but 0x10/0x20 pass (byte 0 = 4) and the TSC-frequency table at
// Description.TscHz. Then it boots: binds the service tables and runs
// DebugReportConstructor and then TscTimerLibConstructor. To change any of that, set
// Description (or Boot) in the derived fixture's constructor; with Boot = false,
// adjust the platform in the test and then call Boot() yourself.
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
#include "Simulator/PlatformDescription.h"

namespace host {

// The fixture's machine: the description's defaults without the BMC, the interface
// models and the hand-over data that the driver's bring-up would find.
PlatformDescription FixtureDescription();

class PlatformTest : public ::testing::Test {
 protected:
  PlatformDescription Description = FixtureDescription();
  bool BootInSetUp = true;  // bind the tables and run the constructors in SetUp

  void SetUp() override;
  void TearDown() override;

  // Binds the service tables and runs the library constructors in image-load order;
  // the first constructor error, else EFI_SUCCESS.
  EFI_STATUS Boot();

  BuiltPlatform &Built() { return *Built_; }
  HostPlatform &Platform() { return Built_->Platform; }
  PchAcpi &Pch() { return Built_->Pch; }
  RtcModel &Rtc() { return Built_->Rtc; }

  // The text of every completed debug line so far (without the line break).
  std::vector<std::string> DebugLines() const;
  // Whether a completed line reads exactly Text.
  bool HasLine(std::string_view Text) const;

  // A zeroed context record from SMM pool, as the entry sets it up before bring-up:
  // signature, Timeout 5 s, RetryCount 3, CheckSmbusReady = IpmiCheckSmbusReadyDefault.
  IPMI_INTERFACE_PRIVATE *NewRecord();

 private:
  std::unique_ptr<BuiltPlatform> Built_;
};

// The "DebugMessageConfig" contents that select preset Preset (byte 0).
std::vector<uint8_t> DebugMessageConfigPreset(uint8_t Preset);

}  // namespace host
