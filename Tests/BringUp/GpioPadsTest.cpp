// The GPIO library on the pad model: configuration fields merged as the library's
// encoding says, the input level with inversion, the BMC-ready line, stuck lines.
#include <gtest/gtest.h>

#include "Simulator/GpioPads.h"
#include "Simulator/Bmc.h"

namespace host {
namespace {

constexpr GPIO_PAD kPad = 0x01020003;

// Packs the three fields into the first word: mode from bit 0, owner at bit 5, direction from bit
// 7. For example, Word0(1, 1, 1) is 0x01 | 0x20 | 0x80 = 0xA1.
GPIO_CONFIG Word0(uint32_t Mode, uint32_t Own, uint32_t Direction) {
  return {Mode | (Own << 5) | (Direction << 7), 0};
}

TEST(GpioPads, WithNoControllerTheLibraryAnswersUnsupportedAndWritesNothing) {
  // Depends on no other test leaving a controller attached, hence an ASSERT before the calls.
  ASSERT_EQ(CurrentGpioController(), nullptr);
  GPIO_CONFIG Config = {0x1234, 0x5678};
  UINT32 Value = 7;
  EXPECT_EQ(GpioGetPadConfig(kPad, &Config), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioSetPadConfig(kPad, &Config), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioGetInputValue(kPad, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Config.Dw0, 0x1234u);
  EXPECT_EQ(Value, 7u);
}

TEST(GpioPads, ZeroFieldsLeaveThePadsFieldsAsTheyAre) {
  GpioPads Pads;
  Pads.AddPad(kPad, 1, Word0(kGpioPadModeGpio, kGpioOwnHost, kGpioDirOutput));
  GpioAttachment Attach(Pads);

  // Mode and owner are zero here, which the library reads as "keep", so the expected word joins
  // the old two with the new direction.
  GPIO_CONFIG OnlyDirection = {kGpioDirInputInverted << 7, 0};
  ASSERT_EQ(GpioSetPadConfig(kPad, &OnlyDirection), EFI_SUCCESS);
  GPIO_CONFIG Read{};
  ASSERT_EQ(GpioGetPadConfig(kPad, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read.Dw0, Word0(kGpioPadModeGpio, kGpioOwnHost, kGpioDirInputInverted).Dw0);

  GPIO_CONFIG Nothing = {0, 0};
  ASSERT_EQ(GpioSetPadConfig(kPad, &Nothing), EFI_SUCCESS);
  EXPECT_EQ(Pads.ConfigOf(kPad).Dw0, Read.Dw0);
}

TEST(GpioPads, InputLevelFollowsTheLineAndTheInversion) {
  GpioPads Pads;
  Pads.AddPad(kPad, 1, Word0(kGpioPadModeGpio, kGpioOwnHost, kGpioDirInput));
  GpioAttachment Attach(Pads);
  // Neither 0 nor 1, so the first check passes only if the call wrote a level.
  UINT32 Value = 9;

  ASSERT_EQ(GpioGetInputValue(kPad, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 1u);
  GPIO_CONFIG Inverted = {kGpioDirInputInverted << 7, 0};
  GpioSetPadConfig(kPad, &Inverted);
  GpioGetInputValue(kPad, &Value);
  EXPECT_EQ(Value, 0u);
  EXPECT_EQ(Pads.LevelOf(kPad), 1u);  // the line itself is unchanged

  // A pad that was never added; the next line uses a known pad with a null result pointer.
  EXPECT_EQ(GpioGetInputValue(0x0BADBAD, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioGetPadConfig(kPad, nullptr), EFI_INVALID_PARAMETER);
}

TEST(GpioPads, TheReadyLineIsHighWhileTheBmcBootsAndLowOnceItRuns) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Faults.NotStartedUntilNs = 3000;
  GpioPads Pads;
  // The pad's own level is 0, so the 1 read below can come only from the BMC wiring.
  Pads.AddPad(kBmcReadyPad, 0, Word0(kGpioPadModeGpio, kGpioOwnHost, kGpioDirInput));
  Pads.WireBmcReady(kBmcReadyPad, Bmc);

  EXPECT_EQ(Pads.LevelOf(kBmcReadyPad), 1u);
  // Lands exactly on the start time: at 3000 ns the BMC already counts as running.
  Clock.Advance(3000);
  EXPECT_EQ(Pads.LevelOf(kBmcReadyPad), 0u);

  // A stuck level overrides the wiring until nullopt releases it, after which the live level shows
  // again.
  Pads.Stick(kBmcReadyPad, 1u);
  EXPECT_EQ(Pads.LevelOf(kBmcReadyPad), 1u);
  Pads.Stick(kBmcReadyPad, std::nullopt);
  EXPECT_EQ(Pads.LevelOf(kBmcReadyPad), 0u);

  // A board that wires the line active-high.
  Pads.WireBmcReady(kBmcReadyPad, Bmc, 1);
  // The BMC is still running, so a ready level of 1 gives 1 where the default wiring gave 0.
  EXPECT_EQ(Pads.LevelOf(kBmcReadyPad), 1u);
}

}  // namespace
}  // namespace host
