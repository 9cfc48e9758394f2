// The simulated port bus: dispatch by range, all ones for unclaimed ports, overlap
// refused, observers see every access in order with its time.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/PortIo.h"
#include "Support/RowName.h"

namespace host {
namespace {

// A register file of Count bytes that records the offsets it was asked for.
class Registers : public PortDevice {
 public:
  uint32_t PortRead(uint16_t Offset, uint8_t Width) override {
    Reads.push_back(Offset);
    return 0x11223300u + Offset + Width;
  }
  void PortWrite(uint16_t Offset, uint8_t, uint32_t Value) override { Writes.push_back({Offset, Value}); }
  std::vector<uint16_t> Reads;
  std::vector<std::pair<uint16_t, uint32_t>> Writes;
};

TEST(PortBus, DispatchesByRangeWithOffsetsAndUnclaimedPortsReadAllOnes) {
  VirtualClock Clock;
  SimPortBus Bus(Clock);
  Registers Kcs, Rtc;
  ASSERT_TRUE(Bus.Attach(0xCA2, 2, &Kcs, "kcs"));
  ASSERT_TRUE(Bus.Attach(0x70, 2, &Rtc, "rtc"));

  EXPECT_EQ(Bus.Read(0xCA3, 1), 0x02u) << "offset 1 + width 1, cut to one byte";
  EXPECT_EQ(Bus.Read(0xCA2, 2), 0x3302u);
  Bus.Write(0x71, 1, 0x42);
  EXPECT_EQ(Kcs.Reads, (std::vector<uint16_t>{1, 0}));
  ASSERT_EQ(Rtc.Writes.size(), 1u);
  EXPECT_EQ(Rtc.Writes[0], (std::pair<uint16_t, uint32_t>{1, 0x42}));

  EXPECT_EQ(Bus.Read(0xCA4, 1), 0xFFu) << "just past the range";
  EXPECT_EQ(Bus.Read(0xCA1, 2), 0xFFFFu) << "just before it";
  EXPECT_EQ(Bus.Read(0x1234, 4), 0xFFFFFFFFu);
  Bus.Write(0x1234, 1, 0);  // an unclaimed write goes nowhere

  Bus.Detach(&Kcs);
  EXPECT_EQ(Bus.Read(0xCA3, 1), 0xFFu) << "a detached device no longer answers";
}

// The claim index is kept per 256 ports: a range across two pages and one ending at the
// last port answer at every port, and detaching one device leaves the other's ports.
TEST(PortBus, RangesAcrossAPageBoundaryAndAtTheLastPortAnswerAtEveryPort) {
  VirtualClock Clock;
  SimPortBus Bus(Clock);
  Registers Across, Top;
  ASSERT_TRUE(Bus.Attach(0x1FE, 4, &Across));
  ASSERT_TRUE(Bus.Attach(0xFFFE, 2, &Top));
  for (uint16_t Port : {0x1FE, 0x1FF, 0x200, 0x201}) {
    Bus.Read(Port, 1);
  }
  EXPECT_EQ(Across.Reads, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(Bus.Read(0x202, 1), 0xFFu);
  EXPECT_EQ(Bus.Read(0xFFFF, 1), 0x02u);  // offset 1 + width 1
  EXPECT_EQ(Top.Reads, (std::vector<uint16_t>{1}));

  Bus.Detach(&Across);
  EXPECT_EQ(Bus.Read(0x200, 1), 0xFFu);
  EXPECT_EQ(Bus.Read(0xFFFE, 1), 0x01u);
  EXPECT_TRUE(Bus.Attach(0x1FF, 2, &Across)) << "the freed ports can be claimed again";
  Bus.Read(0x200, 1);
  EXPECT_EQ(Across.Reads.back(), 1u);
}

struct OverlapCase {
  const char *Shows;
  uint16_t Base, Count;
  bool Accepted;
};

class PortOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(PortOverlap, AgainstADeviceAt0xCA2To0xCA3) {
  VirtualClock Clock;
  SimPortBus Bus(Clock);
  Registers First, Second;
  ASSERT_TRUE(Bus.Attach(0xCA2, 2, &First));
  EXPECT_EQ(Bus.Attach(GetParam().Base, GetParam().Count, &Second), GetParam().Accepted);
  // The first device keeps its ports either way.
  Bus.Read(0xCA2, 1);
  EXPECT_EQ(First.Reads.size(), 1u);
  EXPECT_TRUE(Second.Reads.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PortOverlap,
                         testing::Values(OverlapCase{"SameRange", 0xCA2, 2, false},
                                         OverlapCase{"EndsOnTheFirstPort", 0xCA0, 3, false},
                                         OverlapCase{"StartsOnTheLastPort", 0xCA3, 4, false},
                                         OverlapCase{"Encloses", 0xC00, 0x100, false},
                                         OverlapCase{"AdjacentBelow", 0xCA0, 2, true},
                                         OverlapCase{"AdjacentAbove", 0xCA4, 2, true}),
                         host::RowName);

TEST(PortBus, ObserversSeeEveryAccessInOrderOnTheClock) {
  VirtualClock Clock;
  Clock.PortAccessCostNs = 1000;
  SimPortBus Bus(Clock);
  Registers Device;
  ASSERT_TRUE(Bus.Attach(0x80, 1, &Device));
  std::vector<PortAccess> Seen;
  Bus.AddObserver([&](const PortAccess &A) { Seen.push_back(A); });
  Bus.Write(0x80, 1, 0x1FF);
  Bus.Read(0x80, 1);
  Bus.Read(0x90, 2);
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Bus.AccessCount(), 3u);
  EXPECT_TRUE(Seen[0].IsWrite);
  EXPECT_EQ(Seen[0].TimeNs, 1000u);
  EXPECT_EQ(Seen[1].TimeNs, 2000u);
  EXPECT_EQ(Seen[1].Value, 0x11223301u & 0xFF);
  EXPECT_EQ(Seen[2].Port, 0x90);
  EXPECT_EQ(Seen[2].Width, 2);
  EXPECT_EQ(Seen[2].Value, 0xFFFFu);
  EXPECT_EQ(Clock.NowNs(), 3000u);
}

}  // namespace
}  // namespace host
