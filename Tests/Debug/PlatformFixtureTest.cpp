// The shared fixture boots the platform the way every other test relies on, and the
// port trace records what a range of ports saw.
#include <gtest/gtest.h>

#include <sstream>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Library/TimerLib.h"
#include "Support/PlatformFixture.h"
#include "Support/PortTrace.h"

namespace host {
namespace {

// Checks the state the fixture leaves after boot, the start-up values of a new driver record, time
// base calibration without the TSC table, and the port trace. Each test reads the simulated
// platform directly through Platform() or Pch(). The variant without the table changes the
// description in its constructor, ahead of SetUp.
class PlatformFixtureTest : public PlatformTest {};

TEST_F(PlatformFixtureTest, BootsWithTheTscTableTheListenerAndTheDebugLevel) {
  EXPECT_EQ(&HostPlatform::Current(), &Platform());
  EXPECT_EQ(GetTscFrequency(), Platform().Clock.TscHz);
  EXPECT_TRUE(Platform().Services.HasConfigurationTable(gTscFrequencyGuid));
  // This level has every bit set except 0x10 and 0x20. DEBUG_POOL is 0x10, so the pool line below
  // is filtered out while the DEBUG_INFO line passes.
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0xFFFFFFCFu);
  DEBUG((DEBUG_INFO, "[Fixture] %a\n", "ready"));
  DEBUG((DEBUG_POOL, "[Fixture] pool\n"));
  EXPECT_TRUE(HasLine("[Fixture] ready"));
  EXPECT_FALSE(HasLine("[Fixture] pool"));
  // HasLine matches whole lines; a mere beginning such as "read" doesn't count.
  EXPECT_FALSE(HasLine("[Fixture] read"));
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Fixture] ready"});
}

TEST_F(PlatformFixtureTest, NewRecordIsAZeroedPoolRecordWithStartUpValues) {
  const uint64_t Allocations = Platform().Services.SmmPool.Allocations;
  IPMI_INTERFACE_PRIVATE *Record = NewRecord();
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Platform().Services.SmmPool.Allocations, Allocations + 1);
  EXPECT_EQ(Platform().Services.SmmBlocks().count(Record), 1u);
  EXPECT_EQ(Record->Signature, IPMI_INTERFACE_PRIVATE_SIGNATURE);
  EXPECT_EQ(Record->Timeout, 5000000000ULL);
  EXPECT_EQ(Record->RetryCount, 3);
  EXPECT_EQ(Record->CheckSmbusReady, &IpmiCheckSmbusReadyDefault);
  EXPECT_EQ(Record->ElapsedTime, 0u);
  EXPECT_EQ(Record->Protocol.ExecuteIpmiCmd, nullptr);
  // ASSERT stops at the first nonzero byte instead of reporting a failure for each one.
  for (uint8_t Byte : Record->ResponseBuffer) {
    ASSERT_EQ(Byte, 0);
  }
}

class NoTableFixtureTest : public PlatformTest {
 protected:
  NoTableFixtureTest() { Description.TscFrequencyTablePublished = false; }
};

TEST_F(NoTableFixtureTest, WithoutTheTableTheTimeBaseCalibratesAgainstTheHub) {
  // Calibration is a measurement, so 0.5 percent is allowed: 12 MHz either side of 2.4 GHz.
  EXPECT_NEAR(static_cast<double>(GetTscFrequency()), 2.4e9, 2.4e9 * 0.005);
  EXPECT_TRUE(Pch().AcpiEnabled());
}

TEST_F(PlatformFixtureTest, PortTraceRecordsItsRangeInOrder) {
  Pch().PresetAcpiSpace(0x0500, true);
  // A running timer would change between reads. Frozen at 0x00ABCD, it gives known values, and the
  // byte read at 0x509 is 0xAB because the low byte comes first.
  Pch().FreezeTimer(true);
  Pch().SetTimerValue(0x00ABCD);
  std::vector<PortOp> Seen;
  {
    // Covers ports 0x508 to 0x50B. The inner block destroys the trace before the last port read.
    PortTrace Trace(Platform().Ports, 0x508, 4);
    Platform().Ports.Read(0x508, 4);
    Platform().Ports.Write(0x50A, 1, 0x12);
    Platform().Ports.Read(0x50C, 4);  // outside the range
    Trace.SetRecording(false);
    // Inside the range but made while recording is off, so it must be missing from the list.
    Platform().Ports.Read(0x508, 2);
    Trace.SetRecording(true);
    Platform().Ports.Read(0x509, 1);
    // A copy, because the trace is cleared and destroyed before Seen[1] is printed.
    Seen = Trace.Ops();
    EXPECT_EQ(Seen, (std::vector<PortOp>{In32(0x508, 0x00ABCD), Out8(0x50A, 0x12), In8(0x509, 0xAB)}));
    Trace.Clear();
    EXPECT_TRUE(Trace.Ops().empty());
  }
  // The bus outlives the trace without harm.
  Platform().Ports.Read(0x508, 4);
  std::ostringstream Text;
  Text << Seen[1];
  EXPECT_EQ(Text.str(), "Out8(0x050a, 0x12)");
}

}  // namespace
}  // namespace host
