// The driver's RTC access against the CMOS RTC model: register access and the NMI
// bit, the interrupt flag outside SMM, reading and converting the date and time in
// each mode, the validity rules, the default time, the bounded update wait, and
// writing a date and time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Support/PlatformFixture.h"
#include "Library/ServiceTables.h"
#include "Simulator/RtcModel.h"

namespace host {
namespace {

// Fields outside the parameter list are zero from the T{} initialiser. The values are stored
// unchecked, and the tables below depend on that to build month 13, hour 24 or year 10000.
EFI_TIME Time(uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour = 0, uint8_t Minute = 0, uint8_t Second = 0) {
  EFI_TIME T{};
  T.Year = Year;
  T.Month = Month;
  T.Day = Day;
  T.Hour = Hour;
  T.Minute = Minute;
  T.Second = Second;
  return T;
}

// Base of every fixture here, including the parameterised ones, so each test starts with the same
// clock position and its own log of index port writes.
class CmosRtcTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    P = &Platform();
    Rtc = &Built().Rtc;  // on the ports at 0x70-0x71
    // Logs the raw value, bit 7 included, so that a test can check the NMI bit as well as the
    // register number. Only port traffic lands here: the model's own SetRegister and Register
    // calls bypass the ports and leave no entry.
    P->Ports.AddObserver([this](const PortAccess &Access) {
      if (Access.Port == 0x70 && Access.IsWrite) {
        Selected.push_back(static_cast<uint8_t>(Access.Value));
      }
    });
    // Well clear of the first update cycle, which ends at 1 s.
    P->Clock.Advance(100000000);
  }

  // Moves the clock to within 20 us after the next update cycle raised UIP.
  void IntoUpdateWindow() {
    // Steps of 20000 ns bound the overshoot: the clock stops at most one step after UIP rises, so
    // nearly the whole window is still ahead of the caller. If UIP is already set, the clock does
    // not move. The loop ends only because the model raises UIP as time passes, so do not call
    // this with updates halted.
    while (!Rtc->UpdateInProgress()) {
      P->Clock.Advance(20000);
    }
  }

  // The registers selected on the index port, NMI bit removed.
  std::vector<uint8_t> SelectedRegisters() const {
    std::vector<uint8_t> Registers;
    for (uint8_t Value : Selected) {
      // Bit 7 of the index port is the NMI mask and not part of the register number: 0xC0 becomes
      // 0x40.
      Registers.push_back(Value & 0x7F);
    }
    return Registers;
  }

  // P and Rtc point at objects owned by the platform fixture. They are set in SetUp and are not
  // freed here.
  HostPlatform *P = nullptr;
  RtcModel *Rtc = nullptr;
  // Raw index port writes in order, from SetUp onwards. A test that only wants later accesses has
  // to clear it first.
  std::vector<uint8_t> Selected;
};

// Compares these six fields only. Other EFI_TIME members, such as the nanosecond or time zone, can
// differ without failing a test.
MATCHER_P6(IsTime, Year, Month, Day, Hour, Minute, Second, "") {
  return arg.Year == Year && arg.Month == Month && arg.Day == Day && arg.Hour == Hour && arg.Minute == Minute &&
         arg.Second == Second;
}

TEST_F(CmosRtcTest, RegisterAccessKeepsTheNmiMask) {
  P->Ports.Write(0x70, 1, 0x80);  // NMI masked by the system
  Rtc->SetRegister(0x40, 0x5A);
  EXPECT_EQ(ReadCmosRegister(0x40), 0x5A);
  WriteCmosRegister(0x41, 0xA5);
  EXPECT_EQ(Rtc->Register(0x41), 0xA5);
  EXPECT_TRUE(Rtc->NmiMasked());
  // The first entry is the test's own write. The other two are the driver's: 0x40 and 0x41, each
  // with the 0x80 it found on the port, giving 0xC0 and 0xC1. Dropping that bit would unmask NMI
  // as a side effect of a clock read.
  EXPECT_EQ(Selected, (std::vector<uint8_t>{0x80, 0xC0, 0xC1}));

  P->Ports.Write(0x70, 1, 0x00);
  // Drops the entries of the masked half, including the 0x00 just written, so that the comparison
  // sees one driver access. With bit 7 clear beforehand, the register number must go out plain.
  Selected.clear();
  ReadCmosRegister(0x40);
  EXPECT_EQ(Selected, (std::vector<uint8_t>{0x40}));
}

TEST_F(CmosRtcTest, InsideSmmTheInterruptFlagIsLeftAlone) {
  ASSERT_NE(gSmst, nullptr);
  // The count catches a disable followed by an enable, which the flag alone would not show once
  // the call has returned. Comparing with an earlier value ignores whatever set-up did.
  const uint64_t Disables = P->Cpu.InterruptDisableCount;
  ReadCmosRegister(0x00);
  WriteCmosRegister(0x40, 1);
  EXPECT_EQ(P->Cpu.InterruptDisableCount, Disables);
  EXPECT_TRUE(P->Cpu.InterruptsEnabled);
}

TEST_F(CmosRtcTest, OutsideSmmEachAccessRunsWithInterruptsOff) {
  // The service tables have to be bound again after InSmm changes; that is what makes gSmst null,
  // which the assertion confirms before anything depends on it.
  P->Services.InSmm = false;
  P->BindServiceTables();
  ASSERT_EQ(gSmst, nullptr);

  bool EnabledDuringAccess = true;
  P->Ports.AddObserver([&](const PortAccess &) { EnabledDuringAccess &= P->Cpu.InterruptsEnabled; });
  const uint64_t Disables = P->Cpu.InterruptDisableCount;
  ReadCmosRegister(0x00);
  WriteCmosRegister(0x40, 1);
  EXPECT_FALSE(EnabledDuringAccess);
  // Two calls add two: one disable covers a whole register access, rather than one for each port
  // operation in it.
  EXPECT_EQ(P->Cpu.InterruptDisableCount, Disables + 2);
  EXPECT_TRUE(P->Cpu.InterruptsEnabled) << "enabled again, as they were";

  // Starts with the flag already off. An access that ended by enabling interrupts unconditionally
  // would pass the checks above and fail here.
  P->Cpu.DisableInterrupts();
  ReadCmosRegister(0x00);
  EXPECT_FALSE(P->Cpu.InterruptsEnabled) << "disabled before, disabled after";
}

TEST_F(CmosRtcTest, ReadsRegisterBOnceThenChecksUipBeforeEachOfTheSevenReads) {
  Rtc->SetDateTime({2024, 5, 17, 10, 20, 30});
  EFI_TIME T{};
  ASSERT_EQ(GetTimeFromCmos(&T), EFI_SUCCESS);
  // Register 0x0B comes first because its mode bits decide how the other bytes are decoded. Then
  // 0x0A, which holds UIP, precedes each of year, month, day, hour, minute, second and century: 1
  // + 7 * 2 = 15 selections. Any extra or reordered read breaks the comparison.
  EXPECT_EQ(SelectedRegisters(), (std::vector<uint8_t>{0x0B, 0x0A, 0x09, 0x0A, 0x08, 0x0A, 0x07, 0x0A, 0x04, 0x0A,
                                                        0x02, 0x0A, 0x00, 0x0A, 0x32}));
  EXPECT_THAT(T, IsTime(2024, 5, 17, 10, 20, 30));
  // The log shows converted values: the year is printed with its century added, as 2024 and not
  // 24. The text is matched exactly, so rewording a driver message means changing it here too.
  for (const char *Line :
       {"[IpmiSyncSelTimeLib] GetTimeFromCmos Year: 2024", "[IpmiSyncSelTimeLib] GetTimeFromCmos Month: 5",
        "[IpmiSyncSelTimeLib] GetTimeFromCmos Day: 17", "[IpmiSyncSelTimeLib] GetTimeFromCmos Hour: 10",
        "[IpmiSyncSelTimeLib] GetTimeFromCmos Minute: 20", "[IpmiSyncSelTimeLib] GetTimeFromCmos Second: 30"}) {
    EXPECT_TRUE(HasLine(Line)) << Line;
  }
  EXPECT_EQ(GetTimeFromCmos(nullptr), EFI_INVALID_PARAMETER);
}

// Hours, Year and Century are raw register bytes in whatever format RegisterB selects. The
// expected fields describe the record after the call, for failing cases as well.
struct DecodeCase {
  const char *Shows;
  uint8_t RegisterB;
  uint8_t Hours;
  uint8_t Year;
  uint8_t Century;
  EFI_STATUS Status;
  uint16_t ExpectedYear;
  uint8_t ExpectedHour;
};
// GoogleTest finds this overload through the argument's namespace and prints the case's
// description in place of a dump of its bytes. The other case types have one for the same reason.
void PrintTo(const DecodeCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosDecodeTest : public CmosRtcTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CmosDecodeTest, ConvertsTheRegistersInTheRtcsModes) {
  const DecodeCase &Case = GetParam();
  // Registers are set byte by byte, because a malformed value cannot be expressed as a date. The
  // fixed bytes, 0 for seconds and minutes and 1 for day and month, mean the same in BCD and
  // binary, so only the three varied registers can affect the outcome.
  Rtc->SetRegister(0x0B, Case.RegisterB);
  Rtc->SetRegister(0x00, 0x00);
  Rtc->SetRegister(0x02, 0x00);
  Rtc->SetRegister(0x04, Case.Hours);
  Rtc->SetRegister(0x07, 0x01);
  Rtc->SetRegister(0x08, 0x01);
  Rtc->SetRegister(0x09, Case.Year);
  Rtc->SetRegister(0x32, Case.Century);
  EFI_TIME T{};
  EXPECT_EQ(GetTimeFromCmos(&T), Case.Status) << Case.Shows;
  EXPECT_EQ(T.Year, Case.ExpectedYear) << Case.Shows;
  EXPECT_EQ(T.Hour, Case.ExpectedHour) << Case.Shows;
}

// Register B mode bits: 0x02 selects 24-hour and 0x04 selects binary, so 0x06 is both and 0x00 is
// BCD with 12-hour time. In 12-hour mode, bit 7 of the hours byte means PM.
constexpr uint8_t Bcd24 = 0x02, Bin24 = 0x06, Bcd12 = 0x00, Bin12 = 0x04;

// Examples: 0x81 in 12-hour mode is PM plus 1, so 1 + 12 = 13; 0x92 is PM plus 12, which stays 12,
// while 0x12 without PM becomes 0. Century 0x18 with year 0x99 gives 18 * 100 + 99 = 1899:
// conversion succeeds, and the lower year limit is applied only by IsTimeValid. In 24-hour mode
// bit 7 is not stripped, so 0xA1 fails as BCD. Tests are named by index because the descriptions
// contain characters that GoogleTest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Modes, CmosDecodeTest,
    ::testing::Values(
        DecodeCase{"BCD year and century", Bcd24, 0x23, 0x24, 0x20, EFI_SUCCESS, 2024, 23},
        DecodeCase{"binary year and century", Bin24, 23, 24, 20, EFI_SUCCESS, 2024, 23},
        DecodeCase{"century 18, year 99", Bcd24, 0x00, 0x99, 0x18, EFI_SUCCESS, 1899, 0},
        DecodeCase{"12-hour 12 am is 0", Bcd12, 0x12, 0x24, 0x20, EFI_SUCCESS, 2024, 0},
        DecodeCase{"12-hour 12 pm is 12", Bcd12, 0x92, 0x24, 0x20, EFI_SUCCESS, 2024, 12},
        DecodeCase{"12-hour 1 pm is 13", Bcd12, 0x81, 0x24, 0x20, EFI_SUCCESS, 2024, 13},
        DecodeCase{"12-hour 11 am stays", Bcd12, 0x11, 0x24, 0x20, EFI_SUCCESS, 2024, 11},
        DecodeCase{"binary 12-hour 11 pm is 23", Bin12, 0x8B, 24, 20, EFI_SUCCESS, 2024, 23},
        // Malformed BCD: the raw bytes stay in the record and no century is added.
        DecodeCase{"BCD low nibble A", Bcd24, 0x00, 0x3A, 0x20, EFI_OUT_OF_RESOURCES, 0x3A, 0},
        DecodeCase{"BCD high nibble A", Bcd24, 0x00, 0xA1, 0x20, EFI_OUT_OF_RESOURCES, 0xA1, 0},
        DecodeCase{"BCD hours tested with the PM flag", Bcd24, 0xA1, 0x24, 0x20, EFI_OUT_OF_RESOURCES, 0x24, 0xA1},
        DecodeCase{"malformed century", Bcd24, 0x00, 0x24, 0x2F, EFI_OUT_OF_RESOURCES, 0x24, 0},
        DecodeCase{"binary takes 0x3A as 58", Bin24, 0x00, 0x3A, 20, EFI_SUCCESS, 2058, 0}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, AnUpdateInProgressEndsTheAttemptAfterTenMicroseconds) {
  Rtc->SetDateTime({2024, 5, 17, 10, 20, 30});
  IntoUpdateWindow();
  // Recognisable values, so that even a partial write to the record would show.
  EFI_TIME T = Time(1, 2, 3, 4, 5, 6);
  const uint64_t Before = P->Clock.NowNs();
  EXPECT_EQ(GetTimeFromCmos(&T), EFI_NOT_READY);
  const uint64_t Spent = P->Clock.NowNs() - Before;
  // The clock counts nanoseconds, so 10000 is the 10 us limit. The upper bound leaves room for
  // port access but not for a second full wait.
  EXPECT_GE(Spent, 10000u);
  EXPECT_LT(Spent, 20000u);
  EXPECT_THAT(T, IsTime(1, 2, 3, 4, 5, 6)) << "record untouched";
}

TEST_F(CmosRtcTest, LeapYears) {
  // Covers each branch of the Gregorian rule: 2024 divides by 4, 2100 and 1900 divide by 100 but
  // not by 400, and 2000 and 2400 divide by 400.
  for (auto [Year, Leap] : std::initializer_list<std::pair<uint16_t, bool>>{
           {2024, true}, {2023, false}, {2000, true}, {2100, false}, {1900, false}, {2400, true}}) {
    EXPECT_EQ(IsLeapYear(Year), Leap ? TRUE : FALSE) << Year;
  }
}

struct ValidityCase {
  const char *Shows;
  EFI_TIME Time;
  bool Valid;
};
void PrintTo(const ValidityCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosValidityTest : public CmosRtcTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(CmosValidityTest, AcceptsOnlyARealDateAndTime) {
  const ValidityCase &Case = GetParam();
  EXPECT_EQ(IsTimeValid(&Case.Time), Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << Case.Shows;
}

// Limits are tested on both sides where a neighbour matters: 1899 and 1900, 9999 and 10000,
// February 29 in leap and common years. 23:59:59 on December 31 is the highest accepted value of
// every field but the year.
INSTANTIATE_TEST_SUITE_P(
    Rules, CmosValidityTest,
    ::testing::Values(ValidityCase{"2024-02-29", Time(2024, 2, 29), true},
                      ValidityCase{"2000-02-29", Time(2000, 2, 29), true},
                      ValidityCase{"2023-02-29", Time(2023, 2, 29), false},
                      ValidityCase{"2100-02-29", Time(2100, 2, 29), false},
                      ValidityCase{"February 30 even in a leap year", Time(2024, 2, 30), false},
                      ValidityCase{"April 31", Time(2024, 4, 31), false},
                      ValidityCase{"December 31", Time(2024, 12, 31, 23, 59, 59), true},
                      ValidityCase{"day 0", Time(2024, 1, 0), false},
                      ValidityCase{"month 0", Time(2024, 0, 1), false},
                      ValidityCase{"month 13", Time(2024, 13, 1), false},
                      ValidityCase{"year 1900", Time(1900, 1, 1), true},
                      ValidityCase{"year 1899", Time(1899, 12, 31), false},
                      ValidityCase{"year 9999", Time(9999, 12, 31), true},
                      ValidityCase{"year 10000", Time(10000, 1, 1), false},
                      ValidityCase{"year 0", Time(0, 1, 1), false},
                      ValidityCase{"hour 24", Time(2024, 1, 1, 24), false},
                      ValidityCase{"minute 60", Time(2024, 1, 1, 0, 60), false},
                      ValidityCase{"second 60", Time(2024, 1, 1, 0, 0, 60), false}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, ValidRtcContentsAreTakenAsTheyAre) {
  // Hour 18 in this mode has to come back through the PM flag, as 6 + 12, so a correct result also
  // shows that the mode bits were honoured.
  Rtc->SetModes(/*Binary=*/true, /*TwentyFourHour=*/false);
  Rtc->SetDateTime({2031, 7, 4, 18, 45, 12});
  EFI_TIME T{};
  GetCmosTimeOrDefault(&T);
  EXPECT_THAT(T, IsTime(2031, 7, 4, 18, 45, 12));
  EXPECT_FALSE(HasLine("[IpmiSyncSelTimeLib] CMOS time is invalid, load default time"));
}

// Spoil is a plain function pointer, so the lambdas in the table cannot capture anything; all they
// need comes in through the model reference.
struct InvalidContentCase {
  const char *Shows;
  void (*Spoil)(RtcModel &);
};
void PrintTo(const InvalidContentCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosDefaultTimeTest : public CmosRtcTest, public ::testing::WithParamInterface<InvalidContentCase> {};

TEST_P(CmosDefaultTimeTest, TenFailedAttemptsGiveTheDefaultTimeAndLeaveTheRtcAlone) {
  // A valid time goes in first, so that what Spoil changes is the only reason for rejection.
  Rtc->SetDateTime({2024, 5, 17, 10, 20, 30});
  GetParam().Spoil(*Rtc);
  std::vector<uint8_t> Before;
  // Taken after Spoil, so the later comparison is against the spoiled bytes and would reveal any
  // attempt to repair them.
  for (uint8_t Register : {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32}) {
    Before.push_back(Rtc->Register(Register));
  }
  EFI_TIME T = Time(1, 2, 3, 4, 5, 6);
  GetCmosTimeOrDefault(&T);
  EXPECT_THAT(T, IsTime(2021, 1, 1, 0, 0, 0)) << GetParam().Shows;
  std::vector<uint8_t> Selected = SelectedRegisters();
  // Each attempt reads register B exactly once, so counting selections of 0x0B counts attempts. A
  // change that reads B again within an attempt would upset this figure without changing the retry
  // limit.
  EXPECT_EQ(std::count(Selected.begin(), Selected.end(), 0x0B), 10) << "one read of register B per attempt";
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] CMOS time is invalid, load default time")) << GetParam().Shows;
  // Writes records what arrives through the ports. The SetRegister calls made by Spoil do not
  // appear in it.
  EXPECT_TRUE(Rtc->Writes.empty()) << "the RTC is not corrected";
  std::vector<uint8_t> After;
  for (uint8_t Register : {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32}) {
    After.push_back(Rtc->Register(Register));
  }
  EXPECT_EQ(After, Before);
}

// The cases fail at different stages. Seconds of 0x5A are not BCD, so conversion itself fails.
// Month 0x13, minute 75 and year 1899 convert properly and are then refused by the validity rules.
// The same goes for hours 0x92 in 24-hour mode, which is well-formed BCD for 92. Both kinds of
// failure must lead to a retry and finally to the default.
INSTANTIATE_TEST_SUITE_P(
    Contents, CmosDefaultTimeTest,
    ::testing::Values(
        InvalidContentCase{"battery lost: all ones", [](RtcModel &R) {
                             R.Faults.BatteryLost = true;
                             R.GarbleTime(0xFF);
                           }},
        InvalidContentCase{"malformed BCD seconds", [](RtcModel &R) { R.SetRegister(0x00, 0x5A); }},
        InvalidContentCase{"month 13", [](RtcModel &R) { R.SetRegister(0x08, 0x13); }},
        InvalidContentCase{"day 0", [](RtcModel &R) { R.SetRegister(0x07, 0x00); }},
        InvalidContentCase{"February 29 of 2023", [](RtcModel &R) {
                             R.SetRegister(0x09, 0x23);
                             R.SetRegister(0x08, 0x02);
                             R.SetRegister(0x07, 0x29);
                           }},
        InvalidContentCase{"year 1899", [](RtcModel &R) {
                             R.SetRegister(0x32, 0x18);
                             R.SetRegister(0x09, 0x99);
                           }},
        InvalidContentCase{"binary minute 75", [](RtcModel &R) {
                             R.SetModes(true, true);
                             R.SetRegister(0x02, 75);
                           }},
        InvalidContentCase{"12-hour byte read in 24-hour mode", [](RtcModel &R) { R.SetRegister(0x04, 0x92); }}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, StuckUpdateGivesTheDefaultAfterAboutOneHundredMicroseconds) {
  Rtc->Faults.StuckUpdateInProgress = true;
  EFI_TIME T{};
  const uint64_t Before = P->Clock.NowNs();
  GetCmosTimeOrDefault(&T);
  const uint64_t Spent = P->Clock.NowNs() - Before;
  EXPECT_THAT(T, IsTime(2021, 1, 1, 0, 0, 0));
  // Ten attempts of 10 us each make 100 us, or 100000 ns. The upper bound of twice that allows for
  // port access time.
  EXPECT_GE(Spent, 100000u);
  EXPECT_LT(Spent, 200000u);
}

TEST_F(CmosRtcTest, TheDefaultTimeIsABuildSetting) {
  // Differs from the usual default in every field, so a value fixed in the code could not pass.
  // The stuck UIP below is just a way to force the default path.
  P->FixedAtBuild.DefaultCmosTime = Time(2030, 6, 15, 12, 30, 45);
  Rtc->Faults.StuckUpdateInProgress = true;
  EFI_TIME T{};
  GetCmosTimeOrDefault(&T);
  EXPECT_THAT(T, IsTime(2030, 6, 15, 12, 30, 45));
}

TEST_F(CmosRtcTest, WaitForReadyRidesOutARealUpdateCycle) {
  IntoUpdateWindow();
  const uint64_t Before = P->Clock.NowNs();
  // The timeout is in microseconds and the clock in nanoseconds: 100000 here is 100 ms, far longer
  // than one update cycle.
  EXPECT_EQ(WaitForCmosReady(100000), EFI_SUCCESS);
  const uint64_t Spent = P->Clock.NowNs() - Before;
  EXPECT_GE(Spent, RtcModel::UpdateCycleNs) << "waited for the cycle";
  // UIP rises a warning time ahead of the cycle itself, so the longest wait is both together, plus
  // 50 us for polling. The lower bound holds because IntoUpdateWindow stops soon after the rise.
  EXPECT_LT(Spent, RtcModel::UpdateWarningNs + RtcModel::UpdateCycleNs + 50000);
  EXPECT_FALSE(Rtc->UpdateInProgress());
}

// TimeoutUs is in microseconds while MinNs and MaxNs are in nanoseconds, so a setting of 1000 goes
// with a minimum of 1000000.
struct WaitCase {
  const char *Shows;
  bool StuckUip;
  bool BatteryLost;
  uint32_t TimeoutUs;
  EFI_STATUS Status;
  uint64_t MinNs;
  uint64_t MaxNs;
};
void PrintTo(const WaitCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosWaitTest : public CmosRtcTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CmosWaitTest, TheWaitIsBoundedByItsSetting) {
  const WaitCase &Case = GetParam();
  Rtc->Faults.StuckUpdateInProgress = Case.StuckUip;
  Rtc->Faults.BatteryLost = Case.BatteryLost;
  const uint64_t Before = P->Clock.NowNs();
  EXPECT_EQ(WaitForCmosReady(Case.TimeoutUs), Case.Status) << Case.Shows;
  const uint64_t Spent = P->Clock.NowNs() - Before;
  EXPECT_GE(Spent, Case.MinNs) << Case.Shows;
  EXPECT_LE(Spent, Case.MaxNs) << Case.Shows;
}

// The 5000 ns limit for a clear VRT bit is shorter than one 10 us polling pause, so the check must
// come before any pause. A timeout of 0 still looks at UIP once: it succeeds if the bit is clear
// and fails if it is set. The stuck cases have a lower bound too, so giving up early fails as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmosWaitTest,
    ::testing::Values(WaitCase{"ready at once", false, false, 100000, EFI_SUCCESS, 0, 20000},
                      WaitCase{"VRT clear: no wait at all", false, true, 100000, EFI_DEVICE_ERROR, 0, 5000},
                      WaitCase{"stuck UIP: 100 ms and no more", true, false, 100000, EFI_DEVICE_ERROR, 100000000,
                               100000000 + 50000},
                      WaitCase{"stuck UIP, 1 ms setting", true, false, 1000, EFI_DEVICE_ERROR, 1000000,
                               1000000 + 50000},
                      WaitCase{"timeout 0 and UIP clear", false, false, 0, EFI_SUCCESS, 0, 20000},
                      WaitCase{"timeout 0 and UIP stuck", true, false, 0, EFI_DEVICE_ERROR, 0, 50000}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, SlowPortsCannotStretchTheWaitPastItsSetting) {
  P->Clock.PortAccessCostNs = 50000;  // every poll costs five times its pause
  Rtc->Faults.StuckUpdateInProgress = true;
  const uint64_t Before = P->Clock.NowNs();
  EXPECT_EQ(WaitForCmosReady(100000), EFI_DEVICE_ERROR);
  // With a 10 us pause, a 100000 us setting means 10000 polls, and 1.6 s over those is 160 us a
  // poll. The wait therefore has to be limited by elapsed time and not by counting pauses. The
  // extra 1000000 ns lets the last slow poll finish.
  EXPECT_LE(P->Clock.NowNs() - Before, 100000000u + 1000000u) << "the poll count alone would take 1.6 s";
}

struct WriteCase {
  const char *Shows;
  bool Binary;
  bool TwentyFourHour;
  EFI_TIME Time;
  std::vector<uint8_t> Bytes;  // century, seconds, minutes, hours, day, month, year
};
void PrintTo(const WriteCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosWriteTest : public CmosRtcTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CmosWriteTest, HaltsWritesInOrderAndRestarts) {
  const WriteCase &Case = GetParam();
  Rtc->SetModes(Case.Binary, Case.TwentyFourHour);
  // Read after SetModes, since these are the mode bits that the write must leave in place.
  const uint8_t RegisterB = Rtc->Register(0x0B);
  EFI_TIME T = Case.Time;
  ASSERT_EQ(SetTimeToCmos(&T), EFI_SUCCESS) << Case.Shows;

  // Bit 7 of register B is SET, which halts updates so that the clock cannot tick between the
  // seven writes. With B at 0x02, the first write is 0x82.
  std::vector<std::pair<uint8_t, uint8_t>> Expected = {{0x0B, static_cast<uint8_t>(RegisterB | 0x80)}};
  const uint8_t Order[7] = {0x32, 0x00, 0x02, 0x04, 0x07, 0x08, 0x09};
  for (size_t Index = 0; Index < 7; Index++) {
    Expected.emplace_back(Order[Index], Case.Bytes[Index]);
  }
  // The last write puts the original register B back with SET clear, which restarts the clock. It
  // must follow the year, or an update could run on a half-written date.
  Expected.emplace_back(0x0B, RegisterB);
  std::vector<std::pair<uint8_t, uint8_t>> Written;
  for (const RtcRegisterWrite &W : Rtc->Writes) {
    Written.emplace_back(W.Register, W.Value);
  }
  // Comparing the complete list catches missing, extra and reordered writes, not just wrong
  // values.
  EXPECT_EQ(Written, Expected) << Case.Shows;

  // A second check that does not use the table's bytes: the model decodes its registers in the
  // selected mode and must arrive at the time that was passed in.
  const auto Stored = Rtc->DateTime();
  ASSERT_TRUE(Stored.has_value()) << Case.Shows;
  EXPECT_EQ(*Stored, (RtcDateTime{Case.Time.Year, Case.Time.Month, Case.Time.Day, Case.Time.Hour, Case.Time.Minute,
                                  Case.Time.Second}))
      << Case.Shows;
}

// The 12-hour rows show the reverse conversion: 0 is written as 12 without PM (0x12), 12 as 12
// with PM (0x92), and 23 as 11 with PM, 0x11 | 0x80 = 0x91. In binary, 13 becomes 1 | 0x80 = 0x81.
// The year is split by 100, so 1999 gives 0x19 and 0x99.
INSTANTIATE_TEST_SUITE_P(
    Modes, CmosWriteTest,
    ::testing::Values(
        WriteCase{"BCD 1999-12-31", false, true, Time(1999, 12, 31, 23, 59, 58),
                  {0x19, 0x58, 0x59, 0x23, 0x31, 0x12, 0x99}},
        WriteCase{"binary", true, true, Time(2024, 2, 29, 13, 5, 7), {20, 7, 5, 13, 29, 2, 24}},
        WriteCase{"12-hour midnight is 12 am", false, false, Time(2024, 1, 1, 0, 0, 0),
                  {0x20, 0x00, 0x00, 0x12, 0x01, 0x01, 0x24}},
        WriteCase{"12-hour noon is 12 pm", false, false, Time(2024, 1, 1, 12, 0, 0),
                  {0x20, 0x00, 0x00, 0x92, 0x01, 0x01, 0x24}},
        WriteCase{"12-hour 11 am", false, false, Time(2024, 1, 1, 11, 0, 0),
                  {0x20, 0x00, 0x00, 0x11, 0x01, 0x01, 0x24}},
        WriteCase{"12-hour 23 is 11 pm", false, false, Time(2024, 1, 1, 23, 0, 0),
                  {0x20, 0x00, 0x00, 0x91, 0x01, 0x01, 0x24}},
        WriteCase{"binary 12-hour 13 is 1 pm", true, false, Time(2024, 1, 1, 13, 0, 0),
                  {20, 0, 0, 0x81, 1, 1, 24}}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, WritePrintsTheValuesAboutToBeWritten) {
  EFI_TIME T = Time(1999, 12, 31, 23, 59, 58);
  ASSERT_EQ(SetTimeToCmos(&T), EFI_SUCCESS);
  // BCD bytes printed with %d: 0x99 is 153, 0x12 is 18.
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] GetTimeFromCmos Year: 153"));
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] GetTimeFromCmos Month: 18"));
  // Second 58 is the byte 0x58, which is 5 * 16 + 8 = 88 in decimal. These figures depend on the
  // RTC starting in BCD mode, since this test sets no mode.
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] GetTimeFromCmos Second: 88"));
}

TEST_F(CmosRtcTest, ASetBitLeftOnBeforeIsClearedAfterTheWrite) {
  // 0x82 is SET plus 24-hour mode, a clock that was halted before the call. Writing back register
  // B exactly as it was read would leave it halted; only SET may go, so the 0x02 remains.
  Rtc->SetRegister(0x0B, 0x82);
  EFI_TIME T = Time(2024, 1, 1);
  ASSERT_EQ(SetTimeToCmos(&T), EFI_SUCCESS);
  EXPECT_EQ(Rtc->Register(0x0B), 0x02);
  // One second after a time with seconds at 0, a running clock shows 1 and a halted one still
  // shows 0.
  P->Clock.Advance(RtcModel::SecondNs);
  EXPECT_EQ(Rtc->DateTime()->Second, 1) << "the RTC runs again";
}

struct RefusedWriteCase {
  const char *Shows;
  bool StuckUip;
  bool BatteryLost;
  EFI_TIME Time;
  EFI_STATUS Status;
};
void PrintTo(const RefusedWriteCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class CmosRefusedWriteTest : public CmosRtcTest, public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(CmosRefusedWriteTest, WritesNothing) {
  const RefusedWriteCase &Case = GetParam();
  Rtc->Faults.StuckUpdateInProgress = Case.StuckUip;
  Rtc->Faults.BatteryLost = Case.BatteryLost;
  EFI_TIME T = Case.Time;
  EXPECT_EQ(SetTimeToCmos(&T), Case.Status) << Case.Shows;
  // Not even the SET write to register B is allowed, so every check has to come before the clock
  // is halted. Otherwise a refused call could leave it stopped.
  EXPECT_TRUE(Rtc->Writes.empty()) << Case.Shows;
}

// The status tells the two causes apart: EFI_DEVICE_ERROR for the state of the RTC and
// EFI_INVALID_PARAMETER for the caller's time. Year 10000 would need a century of 100, which does
// not fit in two BCD digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmosRefusedWriteTest,
    ::testing::Values(
        RefusedWriteCase{"VRT clear", false, true, Time(2024, 1, 1), EFI_DEVICE_ERROR},
        RefusedWriteCase{"update never ends", true, false, Time(2024, 1, 1), EFI_DEVICE_ERROR},
        RefusedWriteCase{"a time no reader could decode", false, false, Time(2024, 13, 1),
                         EFI_INVALID_PARAMETER},
        RefusedWriteCase{"year 10000", false, false, Time(10000, 1, 1), EFI_INVALID_PARAMETER}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(CmosRtcTest, BcdHelpers) {
  EXPECT_EQ(BcdToDecimal8(0x59), 59);
  EXPECT_EQ(DecimalToBcd8(59), 0x59);
  EXPECT_EQ(DecimalToBcd8(0), 0x00);
  // 0x99 is the largest valid BCD byte. The two rejected values each have one bad nibble, the low
  // one in 0x3A and the high one in 0xA0, so both halves must be tested.
  EXPECT_TRUE(IsBcd8(0x99));
  EXPECT_FALSE(IsBcd8(0x3A));
  EXPECT_FALSE(IsBcd8(0xA0));
}

}  // namespace
}  // namespace host
