// The split of a --hw step's real time: the time inside the hardware accesses less the
// timing's own part in them, the timing's whole cost, the driver's rest, and the ratio.
#include <gtest/gtest.h>

#include "HardwareTime.h"

namespace host::tool {
namespace {

struct SplitCase {
  const char *Name;
  uint64_t TscHz;
  uint64_t RealTicks;
  HardwareAccessTime Io;
  TimingCost Cost;
  uint64_t PortIoNs, TimingNs, DriverNs;
  double Ratio;  // < 0: null
};

// 1 GHz: a tick is a nanosecond.
const SplitCase kSplitCases[] = {
    // 93 accesses of 12 ticks' timing inside and 13 around: 1116 of the 17500 inside
    // are the timing's, and so are 1209 of the rest.
    {"a request", 1000000000, 30000, {93, 17500}, {12, 13}, 16384, 2325, 11291, 27675.0 / 16384.0},
    {"the counter at 2 GHz", 2000000000, 60000, {93, 35000}, {24, 26}, 16384, 2325, 11291, 27675.0 / 16384.0},
    // Accesses quicker than an empty timed one: all their time is the timing's.
    {"accesses below the timing's own cost", 1000000000, 1000, {10, 50}, {12, 13}, 0, 180, 820, -1},
    // The timing around the accesses cannot exceed the time there was around them.
    {"timing cost above the time around", 1000000000, 1000, {10, 900}, {0, 50}, 900, 100, 0, 1.0},
    {"no access", 1000000000, 5000, {0, 0}, {12, 13}, 0, 0, 5000, -1},
};

class HardwareTimeSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(HardwareTimeSplit, PortIoTimingAndDriverAddUpToTheRealTime) {
  const SplitCase &C = GetParam();
  const nlohmann::ordered_json T = HardwareTimeJson(C.RealTicks, C.Io, C.Cost, C.TscHz);
  EXPECT_EQ(T["real_ns"], C.RealTicks * 1000000000ULL / C.TscHz);
  EXPECT_EQ(T["port_io_ns"], C.PortIoNs);
  EXPECT_EQ(T["timing_ns"], C.TimingNs);
  EXPECT_EQ(T["driver_ns"], C.DriverNs);
  EXPECT_EQ(T["accesses"], C.Io.Accesses);
  EXPECT_EQ(T["port_io_ns"].get<uint64_t>() + T["timing_ns"].get<uint64_t>() + T["driver_ns"].get<uint64_t>(),
            T["real_ns"].get<uint64_t>());
  if (C.Ratio < 0) {
    EXPECT_TRUE(T["ratio"].is_null()) << T.dump();
  } else {
    EXPECT_DOUBLE_EQ(T["ratio"].get<double>(), C.Ratio);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, HardwareTimeSplit, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase> &Info) {
                           std::string Name = Info.param.Name;
                           for (char &C : Name) {
                             C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           }
                           return Name;
                         });

}  // namespace
}  // namespace host::tool
