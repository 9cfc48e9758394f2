// The CMOS RTC model on its own: the update cycle's timing on the virtual clock, the
// calendar carries in each number and hour mode, SET, the divider, the index port's
// NMI bit, the flag and valid-time registers, and the faults.
#include <gtest/gtest.h>

#include "Simulator/RtcModel.h"

namespace host {
namespace {

// Steps a simulated CMOS clock through virtual time and checks its registers as software sees
// them, through index port 0x70 and data port 0x71. The fixture builds clock, bus and model in
// that order, since the later two take the clock at construction, and attaches the model before a
// test body runs. Targets given to At must not lie in the past: the unsigned difference would wrap
// to a huge advance. Tests set modes first, then the date, then move the clock and read back. Two
// parameterised fixtures reuse this for calendar carries and byte encodings.
class RtcModelTest : public ::testing::Test {
 protected:
  RtcModelTest() { EXPECT_TRUE(Rtc.AttachTo(Bus)); }

  // Selects the register again on each call, so no test depends on the index a previous access
  // left behind. Indexes below 0x80 also leave the NMI mask bit clear.
  uint8_t Read(uint8_t Register) {
    Bus.Write(0x70, 1, Register);
    return static_cast<uint8_t>(Bus.Read(0x71, 1));
  }
  void Write(uint8_t Register, uint8_t Value) {
    Bus.Write(0x70, 1, Register);
    Bus.Write(0x71, 1, Value);
  }
  // Moves the clock to Ns after construction (the first cycle ends at 1 s).
  void At(uint64_t Ns) { Clock.Advance(Ns - Clock.NowNs()); }
  bool Uip() { return (Read(RtcModel::RegisterA) & RtcModel::Uip) != 0; }

  VirtualClock Clock;
  SimPortBus Bus{Clock};
  RtcModel Rtc{Clock};
};

TEST_F(RtcModelTest, UpdateInProgressRisesBeforeTheCycleAndTheTimeStepsAtItsEnd) {
  Rtc.SetDateTime({2024, 5, 17, 10, 20, 30});
  const uint64_t End = RtcModel::SecondNs;
  // UIP rises a warning period ahead of the cycle, so the rise is the end of the second less both
  // periods. The checks sit 10 us either side of each edge.
  const uint64_t Rise = End - RtcModel::UpdateWarningNs - RtcModel::UpdateCycleNs;

  At(Rise - 10000);
  EXPECT_FALSE(Uip());
  At(Rise + 10000);
  EXPECT_TRUE(Uip());
  EXPECT_EQ(Read(0x00), 0x30) << "the 244 us warning leaves the time bytes readable";
  // UIP reads the same in the warning and in the cycle itself, so the 0xFF in the time bytes is
  // what tells the two apart.
  At(End - RtcModel::UpdateCycleNs + 10000);
  EXPECT_TRUE(Uip());
  EXPECT_EQ(Read(0x00), 0xFF) << "during the cycle the time bytes are undefined";
  At(End + 10000);
  EXPECT_FALSE(Uip());
  EXPECT_EQ(Read(0x00), 0x31);
  // Once a second: the next rise is one second after the first.
  At(Rise + RtcModel::SecondNs - 10000);
  EXPECT_FALSE(Uip());
  At(Rise + RtcModel::SecondNs + 10000);
  EXPECT_TRUE(Uip());
}

struct CarryCase {
  const char *Shows;
  bool Binary;
  bool TwentyFourHour;
  RtcDateTime Start;
  uint32_t Seconds;
  RtcDateTime Expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then print the row's text instead of its raw bytes.
void PrintTo(const CarryCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class RtcCarryTest : public RtcModelTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(RtcCarryTest, CarriesThroughTheCalendar) {
  const CarryCase &Case = GetParam();
  Rtc.SetModes(Case.Binary, Case.TwentyFourHour);
  Rtc.SetDateTime(Case.Start);
  // The multiplication is widened first because 3600 s is 3.6e12 ns, beyond 32 bits. The extra
  // microsecond puts the check just after the last update.
  At(uint64_t{Case.Seconds} * RtcModel::SecondNs + 1000);
  EXPECT_EQ(Rtc.DateTime(), Case.Expected) << Case.Shows;
}

// 2000 and 2100 share the year byte 0, so those rows pass only if the century takes part in the
// leap rule: 2000 divides by 400, 2100 does not. Start and Expected hold 24-hour values even in
// 12-hour mode. Tests are named by index because the descriptions contain characters a test name
// may not.
INSTANTIATE_TEST_SUITE_P(
    Calendar, RtcCarryTest,
    ::testing::Values(
        CarryCase{"minute and hour carry", false, true, {2024, 5, 17, 10, 59, 59}, 1, {2024, 5, 17, 11, 0, 0}},
        CarryCase{"day carry", false, true, {2024, 5, 17, 23, 59, 59}, 1, {2024, 5, 18, 0, 0, 0}},
        CarryCase{"30-day month", false, true, {2024, 4, 30, 23, 59, 59}, 1, {2024, 5, 1, 0, 0, 0}},
        CarryCase{"leap February has a 29th", false, true, {2024, 2, 28, 23, 59, 59}, 1, {2024, 2, 29, 0, 0, 0}},
        CarryCase{"common February ends on the 28th", false, true, {2023, 2, 28, 23, 59, 59}, 1, {2023, 3, 1, 0, 0, 0}},
        CarryCase{"2000 is a leap year", true, true, {2000, 2, 28, 23, 59, 59}, 1, {2000, 2, 29, 0, 0, 0}},
        CarryCase{"2100 is not", true, true, {2100, 2, 28, 23, 59, 59}, 1, {2100, 3, 1, 0, 0, 0}},
        CarryCase{"year and century carry", false, true, {1999, 12, 31, 23, 59, 59}, 1, {2000, 1, 1, 0, 0, 0}},
        CarryCase{"binary mode carries alike", true, true, {2023, 12, 31, 23, 59, 58}, 2, {2024, 1, 1, 0, 0, 0}},
        CarryCase{"12-hour: 11:59:59 am to noon", false, false, {2024, 5, 17, 11, 59, 59}, 1, {2024, 5, 17, 12, 0, 0}},
        CarryCase{"12-hour: 12:59:59 pm to 1 pm", false, false, {2024, 5, 17, 12, 59, 59}, 1, {2024, 5, 17, 13, 0, 0}},
        CarryCase{"12-hour: 11:59:59 pm to midnight", true, false, {2024, 5, 17, 23, 59, 59}, 1, {2024, 5, 18, 0, 0, 0}},
        CarryCase{"an hour of updates", false, true, {2024, 5, 17, 10, 0, 0}, 3600, {2024, 5, 17, 11, 0, 0}}),
    [](const auto &Info) { return std::to_string(Info.index); });

struct EncodingCase {
  const char *Shows;
  bool Binary;
  bool TwentyFourHour;
  uint8_t Hour;
  // In 12-hour mode bit 7 marks pm: hour 21 is 9 pm, giving 0x09 | 0x80 = 0x89 in BCD.
  uint8_t HoursByte;
  uint8_t YearByte;
  uint8_t CenturyByte;
};
void PrintTo(const EncodingCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class RtcEncodingTest : public RtcModelTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(RtcEncodingTest, StoresTheTimeInTheChipsModes) {
  const EncodingCase &Case = GetParam();
  Rtc.SetModes(Case.Binary, Case.TwentyFourHour);
  Rtc.SetDateTime({2024, 2, 29, Case.Hour, 0, 0});
  EXPECT_EQ(Read(0x04), Case.HoursByte) << Case.Shows;
  EXPECT_EQ(Read(0x09), Case.YearByte) << Case.Shows;
  EXPECT_EQ(Read(0x32), Case.CenturyByte) << Case.Shows;
  // The weekday is a single digit, the same in BCD and binary, so one expected value serves all
  // rows.
  EXPECT_EQ(Read(0x06), 5) << "2024-02-29 is a Thursday (Sunday is 1)";
}

// Midnight and noon both show 12 on a 12-hour clock. Hour 0 becomes 0x12 without the pm bit, hour
// 12 becomes 0x12 | 0x80 = 0x92.
INSTANTIATE_TEST_SUITE_P(Modes, RtcEncodingTest,
                         ::testing::Values(EncodingCase{"BCD 24-hour", false, true, 21, 0x21, 0x24, 0x20},
                                           EncodingCase{"binary 24-hour", true, true, 21, 21, 24, 20},
                                           EncodingCase{"BCD 12-hour pm", false, false, 21, 0x89, 0x24, 0x20},
                                           EncodingCase{"BCD 12-hour midnight", false, false, 0, 0x12, 0x24, 0x20},
                                           EncodingCase{"BCD 12-hour noon", false, false, 12, 0x92, 0x24, 0x20},
                                           EncodingCase{"binary 12-hour pm", true, false, 13, 0x81, 24, 20}));

TEST_F(RtcModelTest, SetHaltsTheCyclesAndClearsUpdateInProgress) {
  Rtc.SetDateTime({2024, 5, 17, 10, 20, 30});
  At(RtcModel::SecondNs - 1000000);
  // UIP must be up before SET is written, or its being down afterwards would prove nothing.
  ASSERT_TRUE(Uip());
  // The write replaces the whole register, so Hour24 goes along with SET to keep the 24-hour mode.
  Write(RtcModel::RegisterB, RtcModel::Set | RtcModel::Hour24);
  EXPECT_FALSE(Uip());
  At(5 * RtcModel::SecondNs);
  EXPECT_EQ(Read(0x00), 0x30) << "no update while SET";
  // The divider kept its phase: the next cycle ends on the next whole second.
  Write(RtcModel::RegisterB, RtcModel::Hour24);
  At(5 * RtcModel::SecondNs + 500000000);
  EXPECT_EQ(Read(0x00), 0x30);
  // One step from 30 to 31 although six seconds have passed: updates missed under SET are not made
  // up.
  At(6 * RtcModel::SecondNs + 1000);
  EXPECT_EQ(Read(0x00), 0x31);
}

TEST_F(RtcModelTest, AStoppedDividerMakesNoUpdatesAndRestartsHalfASecondLater) {
  Rtc.SetDateTime({2024, 5, 17, 10, 20, 30});
  Write(RtcModel::RegisterA, 0x66);  // divider held in reset
  // Stopping at 3.2 s, off the whole second, makes the two possible phases differ: a restart
  // counted from the release updates at 3.7 s, the old phase would update at 4 s.
  At(3 * RtcModel::SecondNs + 200000000);
  EXPECT_FALSE(Uip());
  EXPECT_EQ(Read(0x00), 0x30);
  Write(RtcModel::RegisterA, 0x26);
  const uint64_t Released = Clock.NowNs();
  // 3 ms ahead is still before the update cycle, in which the seconds would read 0xFF.
  At(Released + 500000000 - 3000000);
  EXPECT_EQ(Read(0x00), 0x30);
  At(Released + 500000000 + 10000);
  EXPECT_EQ(Read(0x00), 0x31);
}

TEST_F(RtcModelTest, TheIndexPortKeepsTheNmiMaskAndRamHoldsItsBytes) {
  // Bit 7 is the NMI mask and the low seven bits are the index, so this selects byte 0x40 with NMI
  // masked, and the port reads back both.
  Bus.Write(0x70, 1, 0x80 | 0x40);
  EXPECT_EQ(Bus.Read(0x70, 1), 0xC0u);
  EXPECT_TRUE(Rtc.NmiMasked());
  Bus.Write(0x71, 1, 0x5A);
  EXPECT_EQ(Rtc.Register(0x40), 0x5A);
  Bus.Write(0x70, 1, 0x40);
  EXPECT_FALSE(Rtc.NmiMasked());
  EXPECT_EQ(Bus.Read(0x71, 1), 0x5Au);
  // The log takes data port writes and not index writes: three port writes were made and one is
  // recorded, under index 0x40 without the mask bit.
  ASSERT_EQ(Rtc.Writes.size(), 1u);
  EXPECT_EQ(Rtc.Writes[0].Register, 0x40);
  EXPECT_EQ(Rtc.Writes[0].Value, 0x5A);
}

TEST_F(RtcModelTest, RegisterCReportsTheUpdateAndClearsOnRead) {
  EXPECT_EQ(Read(RtcModel::RegisterC), 0x00);
  At(RtcModel::SecondNs + 1000);
  EXPECT_EQ(Read(RtcModel::RegisterC) & 0x10, 0x10) << "UF after an update";
  // The read just above cleared the flag, so a caller gets one chance to see each update.
  EXPECT_EQ(Read(RtcModel::RegisterC), 0x00);
  Write(RtcModel::RegisterC, 0xFF);
  EXPECT_EQ(Read(RtcModel::RegisterC), 0x00) << "read-only";
}

TEST_F(RtcModelTest, RegisterDShowsValidTimeUnlessTheBatteryIsLost) {
  EXPECT_EQ(Read(RtcModel::RegisterD), 0x80);
  Write(RtcModel::RegisterD, 0x00);
  EXPECT_EQ(Read(RtcModel::RegisterD), 0x80) << "read-only";
  Rtc.Faults.BatteryLost = true;
  EXPECT_EQ(Read(RtcModel::RegisterD), 0x00);
}

TEST_F(RtcModelTest, StuckUpdateInProgressNeverClears) {
  Rtc.Faults.StuckUpdateInProgress = true;
  // Samples every 100 ms up to 2.9 s, past the cycle ends at 1 s and 2 s where UIP would otherwise
  // drop.
  for (uint64_t Ms = 0; Ms < 3000; Ms += 100) {
    At(Ms * 1000000 + 1);
    ASSERT_TRUE(Uip()) << Ms << " ms";
  }
  EXPECT_EQ(Read(RtcModel::RegisterA) & 0x7F, 0x26) << "the other bits of register A stay as written";
}

TEST_F(RtcModelTest, GarbageInTheTimeBytesStaysAsItIs) {
  // 0xA5 is no BCD number, so the model has no date to step. Three cycle ends pass and the bytes
  // must neither change nor decode.
  Rtc.GarbleTime(0xA5);
  At(3 * RtcModel::SecondNs + 1000);
  EXPECT_EQ(Rtc.DateTime(), std::nullopt);
  for (uint8_t Register : {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32}) {
    EXPECT_EQ(Read(Register), 0xA5) << int{Register};
  }
}

}  // namespace
}  // namespace host
