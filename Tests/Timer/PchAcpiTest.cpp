// The controller-hub model: ACPI base and enable registers of device 31 function 0,
// function 2's view of the base, and the 24-bit PM timer on the virtual clock.
#include <gtest/gtest.h>

#include "Support/PlatformFixture.h"

namespace host {
namespace {

class PchAcpiTest : public PlatformTest {
 protected:
  uint32_t Pci(uint8_t Function, uint16_t Offset, uint8_t Width) {
    return Platform().Pci.Read(0, 31, Function, Offset, Width);
  }
  void EnableAcpi(uint16_t Base) {
    Platform().Pci.Write(0, 31, 0, 0x40, 2, Base);
    Platform().Pci.Write(0, 31, 0, 0x44, 1, Pci(0, 0x44, 1) | 0x80);
  }
  uint32_t ReadTimer(uint16_t Port) { return Platform().Ports.Read(Port, 4); }
};

TEST_F(PchAcpiTest, AcpiBaseKeepsA128ByteBlockAndReadsAsIoSpace) {
  EXPECT_EQ(Pci(0, 0x00, 2), 0x8086u);
  Platform().Pci.Write(0, 31, 0, 0x40, 2, 0x057F);
  EXPECT_EQ(Pci(0, 0x40, 2), 0x0501u);
  EXPECT_EQ(Pch().AcpiBase(), 0x0500);
  EXPECT_FALSE(Pch().AcpiEnabled());
  // Function 2 names the same block unless told otherwise.
  EXPECT_EQ(Pci(2, 0x40, 2), 0x0501u);
  Pch().SetFunction2AcpiBase(0x0000);
  EXPECT_EQ(Pci(2, 0x40, 2), 0x0000u);
}

TEST_F(PchAcpiTest, TimerIsDecodedOnlyWhileTheAcpiSpaceIsEnabled) {
  Platform().Pci.Write(0, 31, 0, 0x40, 2, 0x0500);
  EXPECT_EQ(ReadTimer(0x508), 0xFFFFFFFFu);
  EXPECT_FALSE(Pch().TimerPort().has_value());

  EnableAcpi(0x0500);
  EXPECT_EQ(Pch().TimerPort(), 0x508);
  EXPECT_LE(ReadTimer(0x508), 0x00FFFFFFu);

  // Moving the base while enabled moves the timer.
  Platform().Pci.Write(0, 31, 0, 0x40, 2, 0x1800);
  EXPECT_EQ(ReadTimer(0x508), 0xFFFFFFFFu);
  EXPECT_LE(ReadTimer(0x1808), 0x00FFFFFFu);

  Platform().Pci.Write(0, 31, 0, 0x44, 1, 0x00);
  EXPECT_EQ(ReadTimer(0x1808), 0xFFFFFFFFu);
  EXPECT_FALSE(Pch().TimerPort().has_value());
}

TEST_F(PchAcpiTest, TimerCountsAt3579545HzAndWrapsAt24Bits) {
  EnableAcpi(0x0500);
  Pch().SetTimerValue(0x100);
  Platform().Clock.Advance(1000000000);
  EXPECT_EQ(Pch().TimerValue(), 0x100u + 3579545u);

  Pch().SetTimerValue(0xFFFFFF);
  Platform().Clock.Advance(280);  // one tick is 279.4 ns
  EXPECT_EQ(Pch().TimerValue(), 0u);
  // The port shows the same count; narrower reads see its low bytes, writes do nothing.
  Platform().Clock.TscReadCostNs = 0;
  Platform().Clock.PortAccessCostNs = 0;
  Pch().SetTimerValue(0x123456);
  EXPECT_EQ(ReadTimer(0x508), 0x123456u);
  EXPECT_EQ(Platform().Ports.Read(0x508, 2), 0x3456u);
  EXPECT_EQ(Platform().Ports.Read(0x50A, 1), 0x12u);
  Platform().Ports.Write(0x508, 4, 0);
  EXPECT_EQ(ReadTimer(0x508), 0x123456u);
}

TEST_F(PchAcpiTest, FrozenTimerKeepsItsCountAndResumesFromIt) {
  EnableAcpi(0x0500);
  Pch().SetTimerValue(0x5000);
  Pch().FreezeTimer(true);
  Platform().Clock.Advance(1000000000);
  EXPECT_EQ(Pch().TimerValue(), 0x5000u);
  Pch().FreezeTimer(false);
  Platform().Clock.Advance(1000000000);
  EXPECT_EQ(Pch().TimerValue(), 0x5000u + 3579545u);
}

}  // namespace
}  // namespace host
