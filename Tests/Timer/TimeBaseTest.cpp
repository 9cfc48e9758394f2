// The time base: tick-to-nanosecond conversion at the settled frequency, the
// microsecond delay, and simulated waiting that costs little real time.
#include <gtest/gtest.h>

#include <chrono>

#include "Library/TimerLib.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Checks the timer library's conversion and delay functions against the simulated clock. Table
// rows enter through parameterised fixtures, and a rate under test is set in the fixture's
// constructor, which gtest runs before SetUp. The delay tests sample the virtual clock before and
// after a call and bound the difference, so the result depends on what counter reads and pauses
// cost, not on the speed of the machine.
struct ConversionCase {
  const char *Shows;
  uint64_t FrequencyHz;
  uint64_t Ticks;
  uint64_t Nanoseconds;
};

void PrintTo(const ConversionCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

// Whole seconds and the remainder add up separately. At 2 GHz, 3000000001 ticks are 1 s and
// 1000000001 ticks over, which give 500000000.5 ns, cut to 500000000. At 20 GHz the remainder
// 19999999999 times 10^9 is about 2.0e19, above the 64-bit limit of about 1.8e19; below 2^34 Hz
// that product always fits.
const ConversionCase kConversions[] = {
    {"WholeAndHalfSecond", 2000000000ULL, 3000000001ULL, 1500000000ULL},
    {"OneTickBelowANanosecond", 2000000000ULL, 1, 0},
    {"ZeroTicks", 2000000000ULL, 0, 0},
    {"TruncatedNotRounded", 2400000000ULL, 2399999999ULL, 999999999ULL},
    {"AboveTwoToThe34HzShiftsTheRemainder", 20000000000ULL, 59999999999ULL, 2999999999ULL},
    {"LargestCountDoesNotOverflow", 2400000000ULL, UINT64_MAX, 7686143364045646506ULL},
    {"ExactSecondsAtOddFrequency", 3579545ULL, 3579545ULL * 7, 7000000000ULL},
};

class TimeConversionTest : public PlatformTest, public ::testing::WithParamInterface<ConversionCase> {
 protected:
  // The table the constructor reads holds the counter's rate.
  TimeConversionTest() { Description.TscHz = GetParam().FrequencyHz; }
};

TEST_P(TimeConversionTest, ConvertsAtTheTableFrequency) {
  const ConversionCase &Case = GetParam();
  ASSERT_EQ(GetTscFrequency(), Case.FrequencyHz);
  EXPECT_EQ(GetTimeInNanoSecond(Case.Ticks), Case.Nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeConversionTest, ::testing::ValuesIn(kConversions),
                         host::RowName);

class TimeBaseTest : public PlatformTest {};

TEST_F(TimeBaseTest, PerformanceCounterIsTheTimeStampCounter) {
  const uint64_t First = GetPerformanceCounter();
  const uint64_t Second = GetPerformanceCounter();
  // A counter read costs TscReadCostNs of virtual time at Clock.TscHz.
  EXPECT_EQ(Second - First, Platform().Clock.TscReadCostNs * Platform().Clock.TscHz / 1000000000ULL);
  // Rearranged, this says that Second equals the clock's count now: a read is charged before its
  // value is taken. Charging it afterwards would leave Second one read behind.
  EXPECT_EQ(First, Platform().Clock.TscAt(Platform().Clock.NowNs()) - (Second - First));
}

TEST_F(TimeBaseTest, ZeroDelayReadsTheCounterTwiceAndReturns) {
  // With free pauses, the counter reads alone account for the elapsed time.
  Platform().Cpu.PauseCostNs = 0;
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(MicroSecondDelay(0), 0u);
  // One read sets the target, the next one is already past it.
  EXPECT_EQ(Platform().Clock.NowNs() - Start, 2 * Platform().Clock.TscReadCostNs);
}

struct DelayCase {
  const char *Shows;
  UINTN MicroSeconds;
};

void PrintTo(const DelayCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class MicroSecondDelayTest : public PlatformTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(MicroSecondDelayTest, WaitsAtLeastTheTimeAndLittleMore) {
  const uint64_t Requested = uint64_t{GetParam().MicroSeconds} * 1000;
  // Start precedes the delay's own first counter read, so Elapsed includes that read too, which is
  // why the upper limit allows three reads.
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(MicroSecondDelay(GetParam().MicroSeconds), GetParam().MicroSeconds);
  const uint64_t Elapsed = Platform().Clock.NowNs() - Start;
  EXPECT_GE(Elapsed, Requested);
  // Overshoot: at most one pause and two counter reads past the target.
  EXPECT_LE(Elapsed, Requested + Platform().Cpu.PauseCostNs + 3 * Platform().Clock.TscReadCostNs);
}

INSTANTIATE_TEST_SUITE_P(Table, MicroSecondDelayTest,
                         ::testing::Values(DelayCase{"RtcUpdateStep", 10}, DelayCase{"OneMillisecond", 1000},
                                           DelayCase{"HundredMilliseconds", 100000}),
                         host::RowName);

TEST_F(TimeBaseTest, ThreeMinutesOfDelaysTakeMillisecondsOfRealTime) {
  // Coarse counter reads and pauses, as a long wait's test sets them.
  Platform().Clock.TscReadCostNs = 1000;
  Platform().Cpu.PauseCostNs = 1000000;
  const uint64_t Start = Platform().Clock.NowNs();
  const auto RealStart = std::chrono::steady_clock::now();
  for (int Pass = 0; Pass < 180; Pass++) {
    MicroSecondDelay(1000000);
  }
  const auto RealMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - RealStart).count();
  const uint64_t Elapsed = Platform().Clock.NowNs() - Start;
  EXPECT_GE(Elapsed, 180000000000ULL);
  // Each call may overrun by one 1 ms pause and two 1 us reads, 1002000 ns, which makes 180.36 ms
  // over 180 calls.
  EXPECT_LE(Elapsed, 180000000000ULL + 180 * 1002000ULL);
  EXPECT_LT(RealMs, 1000) << "180 s of simulated delay took " << RealMs << " ms";
  RecordProperty("RealMilliseconds", std::to_string(RealMs));
}

}  // namespace
}  // namespace host
