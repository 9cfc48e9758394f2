// The one scheduler of every fault: which requests a schedule hits, counted once per
// request however often a model asks, and decided only once the header a filter needs
// is known.
#include <gtest/gtest.h>

#include "Platform/FaultSchedule.h"
#include "Support/RowName.h"

namespace host {
namespace {

struct ScheduleCase {
  const char *Shows;
  FaultSchedule Schedule;
  std::vector<bool> Hits;  // for requests 1..n: Get Device ID, Get SEL Time alternating, 1 ms apart
};

class Schedules : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedules, HitTheRequestsTheySay) {
  const ScheduleCase &C = GetParam();
  VirtualClock Clock;
  FaultScheduler Scheduler(Clock);
  bool Published = false;
  Scheduler.Published = [&] { return Published; };
  const size_t Id = Scheduler.Add("fault", C.Schedule);

  std::vector<bool> Hits;
  for (uint64_t Serial = 1; Serial <= C.Hits.size(); Serial++) {
    Published = Serial > 2;  // the first two requests are the boot's
    const uint8_t NetFn = Serial % 2 == 1 ? 0x06 : 0x0A, Command = Serial % 2 == 1 ? 0x01 : 0x48;
    // Asked before the header is in, then twice with it: one decision per request.
    const bool Early = Scheduler.Fires(Id, {std::nullopt, std::nullopt, Serial});
    const bool Hit = Scheduler.Fires(Id, {NetFn, Command, Serial});
    EXPECT_EQ(Scheduler.Fires(Id, {NetFn, Command, Serial}), Hit);
    if (C.Schedule.NetFn || C.Schedule.Command) {
      EXPECT_FALSE(Early) << "decided before the header was known";
    } else {
      EXPECT_EQ(Early, Hit);
    }
    Hits.push_back(Hit);
    Clock.Advance(1000000);
  }
  EXPECT_EQ(Hits, C.Hits);
  size_t Firings = 0;
  for (bool Hit : Hits) Firings += Hit ? 1 : 0;
  ASSERT_EQ(Scheduler.Fired().size(), Firings);
  for (const FaultFiring &F : Scheduler.Fired()) EXPECT_EQ(F.Fault, "fault");
}

FaultSchedule With(void (*Set)(FaultSchedule &)) {
  FaultSchedule S;
  Set(S);
  return S;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Schedules,
    ::testing::Values(
        ScheduleCase{"no keys: every request", {}, {true, true, true, true}},
        ScheduleCase{"by command", With([](FaultSchedule &S) { S.NetFn = 0x0A; S.Command = 0x48; }),
                     {false, true, false, true}},
        ScheduleCase{"from the third request", With([](FaultSchedule &S) { S.From = 3; }),
                     {false, false, true, true}},
        ScheduleCase{"two from the second", With([](FaultSchedule &S) { S.From = 2; S.Count = 2; }),
                     {false, true, true, false, false}},
        ScheduleCase{"every third from the second", With([](FaultSchedule &S) { S.From = 2; S.Period = 3; }),
                     {false, true, false, false, true, false, false, true}},
        ScheduleCase{"every second, twice", With([](FaultSchedule &S) { S.Period = 2; S.Count = 2; }),
                     {true, false, true, false, false, false}},
        ScheduleCase{"after the boot", With([](FaultSchedule &S) { S.AfterBoot = true; }),
                     {false, false, true, true}},
        ScheduleCase{"after the boot, once", With([](FaultSchedule &S) { S.AfterBoot = true; S.Count = 1; }),
                     {false, false, true, false}},
        ScheduleCase{"the second matching Get Device ID",
                     With([](FaultSchedule &S) { S.NetFn = 0x06; S.From = 2; S.Count = 1; }),
                     {false, false, true, false, false}},
        // Requests come at 0, 1, 2 and 3 ms.
        ScheduleCase{"inside a window", With([](FaultSchedule &S) { S.FromNs = 1000000; S.UntilNs = 3000000; }),
                     {false, true, true, false}}),
    host::RowName);

TEST(FaultSchedule, SerialZeroIsOutsideAnyRequest) {
  VirtualClock Clock;
  FaultScheduler Scheduler(Clock);
  ScheduledFaultSets<int> Sets;
  Sets.Sets = {{7, {}, 0}};
  Sets.Wire(Scheduler, "model");
  int Always = 1;
  EXPECT_EQ(&Sets.For(Always, {std::nullopt, std::nullopt, 0}), &Always);
  EXPECT_EQ(Sets.For(Always, {std::nullopt, std::nullopt, 1}), 7);
  EXPECT_EQ(Scheduler.Fired().size(), 1u);
  EXPECT_EQ(Scheduler.Fired()[0].Fault, "model.fault[0]");
}

// A set is handed out as a copy per request: what a model counts down in it starts
// again with the next request it hits.
TEST(FaultSchedule, ScheduledSetsStartAgainWithEachRequest) {
  VirtualClock Clock;
  FaultScheduler Scheduler(Clock);
  ScheduledFaultSets<int> Sets;
  Sets.Sets = {{2, {}, 0}};
  Sets.Wire(Scheduler, "model");
  int Always = 0;
  Sets.For(Always, {std::nullopt, std::nullopt, 1})--;
  EXPECT_EQ(Sets.For(Always, {std::nullopt, std::nullopt, 1}), 1);
  EXPECT_EQ(Sets.For(Always, {std::nullopt, std::nullopt, 2}), 2);
  EXPECT_EQ(Sets.Sets[0].Set, 2) << "the set itself is left alone";
}

// Models skip the look-up while no set can apply: sets apply only once wired, and
// wiring none leaves them inactive.
TEST(FaultSchedule, SetsApplyOnlyOnceWired) {
  VirtualClock Clock;
  FaultScheduler Scheduler(Clock);
  int Always = 1;
  ScheduledFaultSets<int> Unwired;
  Unwired.Sets = {{7, {}, 0}};
  EXPECT_TRUE(Unwired.Inactive());
  EXPECT_EQ(&Unwired.For(Always, {std::nullopt, std::nullopt, 1}), &Always);
  Unwired.Wire(Scheduler, "model");
  EXPECT_FALSE(Unwired.Inactive());
  EXPECT_EQ(Unwired.For(Always, {std::nullopt, std::nullopt, 1}), 7);

  ScheduledFaultSets<int> None;
  None.Wire(Scheduler, "other");
  EXPECT_TRUE(None.Inactive());
  EXPECT_EQ(&None.For(Always, {std::nullopt, std::nullopt, 1}), &Always);
}

}  // namespace
}  // namespace host
