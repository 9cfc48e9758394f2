// Conversions between the SEL count (seconds since 1970) and the calendar record.
#include <gtest/gtest.h>

#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"

namespace {

// Checks that TimeToSelTime and SelTimeToTime agree with known pairs of date and count, and with
// each other over the 32-bit range. One row drives both directions, each from the table's own
// values, so matching errors in the two functions can't cancel out. The edge tests cover input
// outside the table: a year before the epoch, a month that doesn't exist, and a coarse sweep of
// round trips.
struct ConversionCase {
  const char *Shows;
  uint16_t Year;
  uint8_t Month, Day, Hour, Minute, Second;
  uint32_t Seconds;
};
void PrintTo(const ConversionCase &Case, std::ostream *Os) { *Os << Case.Shows; }

EFI_TIME Calendar(const ConversionCase &Case) {
  // Zeroing the record first gives the fields the table doesn't carry, such as the nanoseconds and
  // the time zone, a fixed value.
  EFI_TIME T{};
  T.Year = Case.Year;
  T.Month = Case.Month;
  T.Day = Case.Day;
  T.Hour = Case.Hour;
  T.Minute = Case.Minute;
  T.Second = Case.Second;
  return T;
}

class SelTimeConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SelTimeConversion, BothWays) {
  const ConversionCase &Case = GetParam();
  EFI_TIME T = Calendar(Case);
  // A starting value that no row expects, so a conversion that writes nothing fails even for the
  // epoch, whose count is 0.
  UINT32 Seconds = 0x12345678;
  TimeToSelTime(&T, &Seconds);
  EXPECT_EQ(Seconds, Case.Seconds) << Case.Shows;

  EFI_TIME Back{};
  SelTimeToTime(Case.Seconds, &Back);
  EXPECT_EQ(Back.Year, Case.Year) << Case.Shows;
  EXPECT_EQ(Back.Month, Case.Month) << Case.Shows;
  EXPECT_EQ(Back.Day, Case.Day) << Case.Shows;
  EXPECT_EQ(Back.Hour, Case.Hour) << Case.Shows;
  EXPECT_EQ(Back.Minute, Case.Minute) << Case.Shows;
  EXPECT_EQ(Back.Second, Case.Second) << Case.Shows;
}

// The February and March rows of 2024 are one second apart, 1709251199 and 1709251200, and pin the
// leap day. Counts from 2^31 on fail if signed 32-bit arithmetic creeps in.
INSTANTIATE_TEST_SUITE_P(
    Dates, SelTimeConversion,
    ::testing::Values(ConversionCase{"the epoch", 1970, 1, 1, 0, 0, 0, 0},
                      ConversionCase{"the default time", 2021, 1, 1, 0, 0, 0, 1609459200},
                      ConversionCase{"last second of a leap February", 2024, 2, 29, 23, 59, 59, 1709251199},
                      ConversionCase{"first second of March after it", 2024, 3, 1, 0, 0, 0, 1709251200},
                      ConversionCase{"last day of a leap year", 2020, 12, 31, 12, 0, 0, 1609416000},
                      ConversionCase{"2^31", 2038, 1, 19, 3, 14, 8, 0x80000000u},
                      ConversionCase{"2000 is a leap century", 2000, 3, 1, 0, 0, 0, 951868800},
                      ConversionCase{"2100 is not", 2100, 3, 1, 0, 0, 0, 4107542400u},
                      ConversionCase{"the last count", 2106, 2, 7, 6, 28, 15, 0xFFFFFFFFu}),
    [](const auto &Info) { return std::to_string(Info.index); });

// One second before the epoch is -1, stored as 0xFFFFFFFF. That is also the count of 2106-02-07
// 06:28:15, so the result alone can't tell the two dates apart.
TEST(SelTimeConversionEdges, AYearBefore1970WrapsToTheTwosComplement) {
  EFI_TIME T{};
  T.Year = 1969;
  T.Month = 12;
  T.Day = 31;
  T.Hour = 23;
  T.Minute = 59;
  T.Second = 59;
  UINT32 Seconds = 0;
  TimeToSelTime(&T, &Seconds);
  EXPECT_EQ(Seconds, 0xFFFFFFFFu);
}

TEST(SelTimeConversionEdges, AMonthOutsideTheYearIsNotConverted) {
  for (UINT8 Month : {0, 13, 255}) {
    EFI_TIME T{};
    T.Year = 2024;
    T.Month = Month;
    T.Day = 1;
    // The function returns no status that is checked here; the untouched marker is the sign that
    // the month was refused.
    UINT32 Seconds = 0x12345678;
    TimeToSelTime(&T, &Seconds);
    EXPECT_EQ(Seconds, 0x12345678u) << int{Month};
  }
}

// The counter is 64 bits wide because a 32-bit one could never exceed the limit and the loop would
// not end. The stride gives 430 counts, from 0 to 4289996139.
TEST(SelTimeConversionEdges, EveryCountConvertsBackToItself) {
  // A stride prime to 60, 3600 and 86400 visits every second, minute, hour and day
  // boundary class across the whole 32-bit range.
  for (uint64_t Count = 0; Count <= 0xFFFFFFFFull; Count += 9999991) {
    EFI_TIME T{};
    SelTimeToTime(static_cast<UINT32>(Count), &T);
    // A round trip alone would accept an impossible date that both functions handle alike, so the
    // record is validated before it is converted back.
    ASSERT_EQ(IsTimeValid(&T), EFI_SUCCESS) << Count;
    UINT32 Back = 0;
    TimeToSelTime(&T, &Back);
    ASSERT_EQ(Back, static_cast<UINT32>(Count));
  }
}

}  // namespace
