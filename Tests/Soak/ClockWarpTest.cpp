// The warping clock: it jumps only while the driver can see nothing but the counter
// (or one register that its device promised to keep), in steps no longer than the
// larger of 1 µs and 1 % of the spin's age; and whole boots run warped and unwarped
// give the same statuses, debug lines and interface register traces, with every wait
// ending at most that step later.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Simulator/BtModel.h"
#include "Simulator/KcsModel.h"
#include "Simulator/SmicModel.h"
#include "Simulator/PlatformDescription.h"
#include "Soak/FreshImage.h"
#include "Support/RowName.h"

namespace host {
namespace {

// ---- The clock alone ----

VirtualClock WarpingClock() {
  VirtualClock Clock;
  Clock.WarpEnabled = true;
  return Clock;
}

TEST(ClockWarp, OffUnlessEnabled) {
  VirtualClock Clock;
  for (int I = 0; I < 100000; I++) {
    Clock.ReadTsc();
  }
  EXPECT_EQ(Clock.NowNs(), 100000 * Clock.TscReadCostNs);
  EXPECT_EQ(Clock.WarpJumps(), 0u);
}

TEST(ClockWarp, CounterSpinJumpsInGrowingStepsBoundedByItsAge) {
  VirtualClock Clock = WarpingClock();
  Clock.ReadTsc();
  const uint64_t SpinStart = Clock.NowNs();
  uint64_t Previous = Clock.NowNs();
  uint64_t LargestStep = 0;
  int Reads = 0;
  while (Clock.NowNs() - SpinStart < 5000000000ULL) {
    Clock.ReadTsc();
    Reads++;
    const uint64_t Step = Clock.NowNs() - Previous;
    // Each round lasts at most max(1 µs, 1 % of the age the spin had before it).
    EXPECT_LE(Step, std::max<uint64_t>(1000, (Previous - SpinStart) / 100 + Clock.TscReadCostNs));
    LargestStep = std::max(LargestStep, Step);
    Previous = Clock.NowNs();
  }
  // The first rounds are not stretched at all.
  EXPECT_GE(Clock.WarpJumps(), 1u);
  EXPECT_GT(LargestStep, 10000000u);  // grew to tens of milliseconds
  EXPECT_LT(Reads, 3000);              // five seconds in about two thousand reads
}

struct RoundCase {
  const char *Name;
  std::function<void(VirtualClock &)> Between;  // what happens between two counter reads
  bool Warps;
};

void PrintTo(const RoundCase &Case, std::ostream *Os) { *Os << Case.Name; }

class ClockWarpRounds : public ::testing::TestWithParam<RoundCase> {};

TEST_P(ClockWarpRounds, WhatARoundHolds) {
  VirtualClock Clock = WarpingClock();
  for (int I = 0; I < 1000; I++) {
    GetParam().Between(Clock);
    Clock.ReadTsc();
  }
  EXPECT_EQ(Clock.WarpJumps() > 0, GetParam().Warps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockWarpRounds,
    ::testing::Values(
        RoundCase{"NothingButTheCounter", [](VirtualClock &) {}, true},
        RoundCase{"SameReadOfAQuietRegister", [](VirtualClock &C) { C.NoteRead(1, 0xFF, UINT64_MAX); }, true},
        RoundCase{"SameReadWithoutPromise", [](VirtualClock &C) { C.NoteRead(1, 0xFF, 0); }, false},
        RoundCase{"ValueChangesEveryRead",
                  [Round = 0u](VirtualClock &C) mutable { C.NoteRead(1, Round++ & 1, UINT64_MAX); }, false},
        RoundCase{"TwoReadsARound",
                  [](VirtualClock &C) {
                    C.NoteRead(1, 0, UINT64_MAX);
                    C.NoteRead(2, 0, UINT64_MAX);
                  },
                  false},
        RoundCase{"AWriteEveryRound", [](VirtualClock &C) { C.NoteActivity(); }, false}),
    host::NamedRow);

TEST(ClockWarp, NeverJumpsPastTheDevicesPromise) {
  VirtualClock Clock = WarpingClock();
  const uint64_t Event = 3000000;  // the device changes at 3 ms
  uint64_t LastBefore = 0;
  while (Clock.NowNs() < Event) {
    LastBefore = Clock.NowNs();
    Clock.NoteRead(7, 0x02, Event);
    Clock.ReadTsc();
  }
  EXPECT_GT(Clock.WarpJumps(), 0u);
  // The read after the jump lands on the event, not beyond it.
  EXPECT_EQ(Clock.NowNs(), Event);
  EXPECT_LT(LastBefore, Event);
}

TEST(ClockWarp, ANewReadingStartsANewSpin) {
  VirtualClock Clock = WarpingClock();
  for (int I = 0; I < 5000; I++) {
    Clock.ReadTsc();
  }
  const uint64_t Jumps = Clock.WarpJumps();
  ASSERT_GT(Jumps, 0u);
  // A port read between: the spin starts again and waits WarpAfterRounds rounds.
  Clock.NoteRead(1, 0x00, UINT64_MAX);
  for (uint64_t I = 0; I < Clock.WarpAfterRounds; I++) {
    const uint64_t Before = Clock.NowNs();
    Clock.ReadTsc();
    EXPECT_EQ(Clock.NowNs() - Before, Clock.TscReadCostNs);
  }
  EXPECT_EQ(Clock.WarpJumps(), Jumps);
}

// ---- The KCS model's promise ----

// The model promises its status register only as long as it really stays: read at
// the last moment before the promise it is unchanged, read at the promise it moved.
struct PromiseCase {
  const char *Name;
  std::function<void(KcsModel &, SimulatedBmc &)> Arrange;
  uint64_t Promise;  // after WRITE_START at 0; UINT64_MAX for ever, 0 for none
};
void PrintTo(const PromiseCase &Case, std::ostream *Os) { *Os << Case.Name; }

class KcsPromise : public ::testing::TestWithParam<PromiseCase> {};

TEST_P(KcsPromise, HoldsUntilTheModelsNextStep) {
  VirtualClock Clock;
  Clock.PortAccessCostNs = 0;
  SimPortBus Bus(Clock);
  SimulatedBmc Bmc(Clock);
  KcsModel Kcs(Clock, Bmc);
  ASSERT_TRUE(Kcs.AttachTo(Bus, 0xCA2));
  GetParam().Arrange(Kcs, Bmc);
  Bus.Write(0xCA3, 1, kcs::WriteStart);

  const uint64_t Promise = Kcs.QuietUntilNs(1, 1);
  EXPECT_EQ(Promise, GetParam().Promise);
  EXPECT_EQ(Kcs.QuietUntilNs(0, 1), 0u) << "a data read takes the byte: no promise";
  const uint32_t Before = Bus.Read(0xCA3, 1);
  if (Promise == 0) {
    return;
  }
  const uint64_t Last = Promise == UINT64_MAX ? 3600000000000ULL : Promise - 1;
  Clock.Advance(Last - Clock.NowNs());
  EXPECT_EQ(Bus.Read(0xCA3, 1), Before);
  if (Promise != UINT64_MAX) {
    Clock.Advance(1);
    EXPECT_NE(Bus.Read(0xCA3, 1), Before) << "the step the promise named happened";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KcsPromise,
    ::testing::Values(PromiseCase{"TakesTheControlCodeAfterItsDelay", [](KcsModel &, SimulatedBmc &) {}, 2000},
                      PromiseCase{"BusyBmcTakesNothingBeforeItsTime",
                                  [](KcsModel &K, SimulatedBmc &) { K.Faults.BusyUntilNs = 7000000; }, 7000000},
                      PromiseCase{"NeverReadyStaysForEver",
                                  [](KcsModel &K, SimulatedBmc &) { K.Faults.NeverReady = true; }, UINT64_MAX},
                      PromiseCase{"ABmcNotStartedSaysNothing",
                                  [](KcsModel &, SimulatedBmc &B) { B.Faults.NeverStarted = true; }, 0}),
    host::NamedRow);

// ---- The BT and SMIC models' promises ----

// A model on a bus without access costs, a BMC behind it, and the steps that bring it
// to the moment under test; then the register at Port promises Promise (UINT64_MAX for
// ever, 0 for none), and the promise holds exactly as long as the register does.
struct ModelPromiseCase {
  const char *Name;
  std::function<void(SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &)> Arrange;
  bool Smic;  // the SMIC model at 0xCA8, else the BT model at 0xE4
  uint16_t Offset;
  uint64_t Promise;
};
void PrintTo(const ModelPromiseCase &Case, std::ostream *Os) { *Os << Case.Name; }

class ModelPromise : public ::testing::TestWithParam<ModelPromiseCase> {};

TEST_P(ModelPromise, HoldsUntilTheModelsNextStep) {
  const ModelPromiseCase &Case = GetParam();
  VirtualClock Clock;
  Clock.PortAccessCostNs = 0;
  SimPortBus Bus(Clock);
  SimulatedBmc Bmc(Clock);
  BtModel Bt(Clock, Bmc);
  SmicModel Smic(Clock, Bmc);
  ASSERT_TRUE(Bt.AttachTo(Bus, 0xE4));
  ASSERT_TRUE(Smic.AttachTo(Bus, 0xCA8));
  Case.Arrange(Bus, Clock, Bmc, Bt, Smic);
  PortDevice &Model = Case.Smic ? static_cast<PortDevice &>(Smic) : static_cast<PortDevice &>(Bt);
  const uint16_t Port = static_cast<uint16_t>((Case.Smic ? 0xCA8 : 0xE4) + Case.Offset);

  const uint32_t Before = Bus.Read(Port, 1);
  const uint64_t Promise = Model.QuietUntilNs(Case.Offset, 1);
  EXPECT_EQ(Promise, Case.Promise);
  if (Promise == 0) {
    return;
  }
  const uint64_t Last = Promise == UINT64_MAX ? 3600000000000ULL : Promise - 1;
  Clock.Advance(Last - Clock.NowNs());
  EXPECT_EQ(Bus.Read(Port, 1), Before);
  if (Promise != UINT64_MAX) {
    Clock.Advance(1);
    EXPECT_NE(Bus.Read(Port, 1), Before) << "the step the promise named happened";
  }
}

// A Get Device ID in HOST2BMC with H2B_ATN set, at time 0.
void BtRequest(SimPortBus &Bus) {
  for (uint8_t Byte : {uint8_t{3}, uint8_t{0x18}, uint8_t{0x01}, uint8_t{0x01}}) {
    Bus.Write(0xE5, 1, Byte);
  }
  Bus.Write(0xE4, 1, bt::H2bAtn);
}

// A control code and data byte handed over (BUSY set) at the present time.
void SmicHandOver(SimPortBus &Bus, uint8_t Control, uint8_t Data) {
  Bus.Write(0xCA8, 1, Data);
  Bus.Write(0xCA9, 1, Control);
  Bus.Write(0xCAA, 1, smic::FlagBusy);
}

// A Get Device ID written whole at time 0 (WR_START, WR_END), the last step answered at 10 us.
void SmicRequest(SimPortBus &Bus, VirtualClock &Clock) {
  SmicHandOver(Bus, smic::CcWrStart, 0x18);
  Clock.Advance(5000);
  Bus.Read(0xCAA, 1);
  SmicHandOver(Bus, smic::CcWrEnd, 0x01);
  Clock.Advance(5000);
  Bus.Read(0xCAA, 1);
}

using Setup = std::function<void(SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &)>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPromise,
    ::testing::Values(
        ModelPromiseCase{"BtIdleStaysForEver", Setup([](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &) {}),
                         false, bt::ControlOffset, UINT64_MAX},
        ModelPromiseCase{"BtTakesTheMessageAfterItsDelay",
                         [](SimPortBus &Bus, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &) { BtRequest(Bus); },
                         false, bt::ControlOffset, 2000},
        ModelPromiseCase{"BtPostsTheResponseAfterItsTime",
                         [](SimPortBus &Bus, VirtualClock &Clock, SimulatedBmc &, BtModel &, SmicModel &) {
                           BtRequest(Bus);
                           Clock.Advance(2000);
                         },
                         false, bt::ControlOffset, 52000},
        ModelPromiseCase{"BtInterruptMaskUntilThePost",
                         [](SimPortBus &Bus, VirtualClock &Clock, SimulatedBmc &, BtModel &, SmicModel &) {
                           Bus.Write(0xE6, 1, bt::IrqEnable);
                           BtRequest(Bus);
                           Clock.Advance(2000);
                           Bus.Read(0xE4, 1);
                         },
                         false, bt::InterruptMaskOffset, 52000},
        ModelPromiseCase{"BtHostHoldingHBusyGetsNoPost",
                         [](SimPortBus &Bus, VirtualClock &Clock, SimulatedBmc &, BtModel &, SmicModel &) {
                           Bus.Write(0xE4, 1, bt::HBusy);
                           BtRequest(Bus);
                           Clock.Advance(2000);
                           Bus.Read(0xE4, 1);
                         },
                         false, bt::ControlOffset, UINT64_MAX},
        ModelPromiseCase{"BtBusyBmcUntilItsTime",
                         [](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &Bt, SmicModel &) {
                           Bt.Faults.BusyUntilNs = 7000000;
                         },
                         false, bt::ControlOffset, 7000000},
        ModelPromiseCase{"BtNeverReadyStaysForEver",
                         [](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &Bt, SmicModel &) {
                           Bt.Faults.NeverReady = true;
                           Bt.Faults.BusyUntilNs = 7000000;
                         },
                         false, bt::ControlOffset, UINT64_MAX},
        ModelPromiseCase{"BtBufferReadMovesItsPointer",
                         [](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &) {}, false,
                         bt::BufferOffset, 0},
        ModelPromiseCase{"BtBmcNotStartedSaysNothing",
                         [](SimPortBus &Bus, VirtualClock &, SimulatedBmc &Bmc, BtModel &, SmicModel &) {
                           Bmc.Faults.NeverStarted = true;
                           BtRequest(Bus);
                         },
                         false, bt::ControlOffset, 0},
        ModelPromiseCase{"SmicIdleStaysForEver", Setup([](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &) {}),
                         true, smic::FlagsOffset, UINT64_MAX},
        ModelPromiseCase{"SmicAnswersAStepAfterItsTime",
                         [](SimPortBus &Bus, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &) {
                           SmicHandOver(Bus, smic::CcWrStart, 0x18);
                         },
                         true, smic::ControlStatusOffset, 5000},
        ModelPromiseCase{"SmicResponseReadyAfterItsTime",
                         [](SimPortBus &Bus, VirtualClock &Clock, SimulatedBmc &, BtModel &, SmicModel &) {
                           SmicRequest(Bus, Clock);
                         },
                         true, smic::FlagsOffset, 60000},
        ModelPromiseCase{"SmicBusyBmcUntilItsTime",
                         [](SimPortBus &, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &Smic) {
                           Smic.Faults.BusyUntilNs = 7000000;
                         },
                         true, smic::FlagsOffset, 7000000},
        ModelPromiseCase{"SmicBusyForEverStaysForEver",
                         [](SimPortBus &Bus, VirtualClock &, SimulatedBmc &, BtModel &, SmicModel &Smic) {
                           Smic.Faults.BusyForever = true;
                           SmicHandOver(Bus, smic::CcWrStart, 0x18);
                         },
                         true, smic::FlagsOffset, UINT64_MAX},
        ModelPromiseCase{"SmicBmcNotStartedSaysNothing",
                         [](SimPortBus &Bus, VirtualClock &, SimulatedBmc &Bmc, BtModel &, SmicModel &) {
                           Bmc.Faults.NeverStarted = true;
                           SmicHandOver(Bus, smic::CcWrStart, 0x18);
                         },
                         true, smic::FlagsOffset, 0}),
    host::NamedRow);

// ---- Whole boots, warped and unwarped ----

// One access as the interface registers saw it; runs of the same read are one entry
// (warping leaves out repeats of a poll, never a change), with its first time.
struct TraceEntry {
  uint16_t Port;
  bool IsWrite;
  uint32_t Value;
  uint64_t TimeNs;
  bool operator==(const TraceEntry &Other) const {
    return Port == Other.Port && IsWrite == Other.IsWrite && Value == Other.Value;
  }
};

struct BootRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<TraceEntry> Trace;
  std::vector<std::string> Lines;
  std::vector<uint8_t> Variable;
  uint64_t EndNs = 0;
  uint64_t Requests = 0;
  double RealSeconds = 0;
  uint64_t WarpedNs = 0;
};

bool InterfacePort(uint16_t Port) {
  return (Port >= 0xCA0 && Port < 0xCB0) || (Port >= 0xE4 && Port < 0xE8);
}

// One boot in a fresh image, as the child saw it.
BootRun RunBoot(const PlatformDescription &D, bool Warp) {
  const std::string Text = InFreshImage([&D, Warp] {
    nlohmann::json Out;
    nlohmann::json Trace = nlohmann::json::array();
    BuiltPlatform P(D);
    P.Platform.Clock.WarpEnabled = Warp;
    P.Platform.Ports.AddObserver([&Trace](const PortAccess &A) {
      if (!InterfacePort(A.Port)) {
        return;
      }
      const nlohmann::json Entry = {A.Port, A.IsWrite, A.Value};
      if (!A.IsWrite && !Trace.empty() && Trace.back()[0] == Entry[0] && Trace.back()[1] == Entry[1] &&
          Trace.back()[2] == Entry[2]) {
        return;
      }
      Trace.push_back({A.Port, A.IsWrite, A.Value, A.TimeNs});
    });
    auto Start = std::chrono::steady_clock::now();
    Out["Status"] = P.Boot();
    Out["RealSeconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Out["EndNs"] = P.Platform.Clock.NowNs();
    Out["WarpedNs"] = P.Platform.Clock.WarpedNs();
    Out["Lines"] = P.DebugLines();
    Out["Variable"] = P.VariableBytes();
    uint64_t Requests = 0;
    for (const auto &Bmc : P.Bmcs) {
      Requests += Bmc->Requests.size();
    }
    Out["Requests"] = Requests;
    Out["Trace"] = std::move(Trace);
    return Out.dump();
  });
  BootRun Run;
  const nlohmann::json In = nlohmann::json::parse(Text, nullptr, false);
  if (In.is_discarded()) {
    ADD_FAILURE() << Text;
    return Run;
  }
  Run.Status = In["Status"];
  Run.RealSeconds = In["RealSeconds"];
  Run.EndNs = In["EndNs"];
  Run.WarpedNs = In["WarpedNs"];
  Run.Lines = In["Lines"].get<std::vector<std::string>>();
  Run.Variable = In["Variable"].get<std::vector<uint8_t>>();
  Run.Requests = In["Requests"];
  for (const auto &E : In["Trace"]) {
    Run.Trace.push_back({E[0].get<uint16_t>(), E[1].get<bool>(), E[2].get<uint32_t>(), E[3].get<uint64_t>()});
  }
  return Run;
}

uint64_t Allowed(uint64_t UnwarpedNs) { return std::max<uint64_t>(1000, UnwarpedNs / 100); }

struct BootCase {
  const char *Name;
  std::function<PlatformDescription()> Describe;
  bool ExpectWarp;  // whether this boot spins long enough for the clock to jump
};

void PrintTo(const BootCase &Case, std::ostream *Os) { *Os << Case.Name; }

class ClockWarpBoots : public ::testing::TestWithParam<BootCase> {};

TEST_P(ClockWarpBoots, TheDriverCannotTell) {
  const PlatformDescription D = GetParam().Describe();
  const BootRun Plain = RunBoot(D, false);
  const BootRun Warped = RunBoot(D, true);

  EXPECT_EQ(Warped.Status, Plain.Status);
  EXPECT_EQ(Warped.Lines, Plain.Lines);
  EXPECT_EQ(Warped.Variable, Plain.Variable);
  EXPECT_EQ(Warped.Requests, Plain.Requests);
  ASSERT_EQ(Warped.Trace, Plain.Trace);
  EXPECT_EQ(Warped.WarpedNs > 0, GetParam().ExpectWarp);

  // Every wait between two changes on the registers ends at most one step later
  // (and, as the poll's grid differs, it may end a little sooner).
  for (size_t I = 1; I < Plain.Trace.size(); I++) {
    const uint64_t PlainGap = Plain.Trace[I].TimeNs - Plain.Trace[I - 1].TimeNs;
    const uint64_t WarpedGap = Warped.Trace[I].TimeNs - Warped.Trace[I - 1].TimeNs;
    ASSERT_LE(WarpedGap, PlainGap + Allowed(PlainGap)) << "entry " << I;
    ASSERT_GE(WarpedGap + Allowed(PlainGap), PlainGap) << "entry " << I;
  }
  EXPECT_LE(Warped.EndNs, Plain.EndNs + Allowed(Plain.EndNs));
  EXPECT_GE(Warped.EndNs + Allowed(Plain.EndNs), Plain.EndNs);
  RecordProperty("PlainRealSeconds", std::to_string(Plain.RealSeconds));
  RecordProperty("WarpedRealSeconds", std::to_string(Warped.RealSeconds));
}

IPMI_INTERFACE_ENTRY Kcs() { return SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockWarpBoots,
    ::testing::Values(
        BootCase{"WorkingKcs",
                 [] {
                   PlatformDescription D;
                   D.Interfaces = {KcsAt(0xCA2)};
                   D.HandOver.Entries = {Kcs()};
                   return D;
                 },
                 false},
        BootCase{"KcsBmcBusyForTwoSeconds",
                 [] {
                   // The BMC takes no byte before 2 s: the IBF poll ends on the model's event.
                   PlatformDescription D;
                   D.Interfaces = {KcsAt(0xCA2)};
                   D.Interfaces[0].Kcs.BusyUntilNs = 2000000000ULL;
                   D.HandOver.Entries = {Kcs()};
                   return D;
                 },
                 true},
        BootCase{"DeadKcsThenBtBackup",
                 [] {
                   // Nothing at 0xCA2 (all ones): 36 tries of 5 s, then the BT backup.
                   PlatformDescription D;
                   D.Interfaces = {BtAt(0xE4)};
                   D.HandOver.Entries = {Kcs(), SmmBackup(IPMI_INTERFACE_TYPE_BT, 0xE4, 0, 1)};
                   D.PortAccessCostNs = 200000;  // keeps the unwarped run short
                   return D;
                 },
                 true},
        BootCase{"BtBmcBusyForTwoSeconds",
                 [] {
                   // B_BUSY reads set before 2 s: the poll ends on the model's event.
                   PlatformDescription D;
                   D.Interfaces = {BtAt(0xE4)};
                   D.Interfaces[0].Bt.BusyUntilNs = 2000000000ULL;
                   D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4)};
                   D.PortAccessCostNs = 200000;
                   return D;
                 },
                 true},
        BootCase{"SmicBmcBusyForTwoSeconds",
                 [] {
                   PlatformDescription D;
                   D.Interfaces = {SmicAt(0xCA8)};
                   D.Interfaces[0].Smic.BusyUntilNs = 2000000000ULL;
                   D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, 0xCA8)};
                   D.PortAccessCostNs = 200000;
                   return D;
                 },
                 true},
        BootCase{"PadNeverReady",
                 [] {
                   // 180 one-second delays on the counter alone.
                   PlatformDescription D;
                   D.Interfaces = {KcsAt(0xCA2)};
                   D.HandOver.Entries = {Kcs()};
                   D.Bmcs[0].NeverStarted = true;
                   D.TscReadCostNs = 100000;
                   D.PauseCostNs = 1000000;
                   return D;
                 },
                 true},
        BootCase{"SsifWithoutTarget",
                 [] {
                   // Nothing answers at the driver's address (the only target sits
                   // elsewhere): each try waits out its budget on the counter.
                   PlatformDescription D;
                   D.Interfaces = {SsifAt(0x13)};
                   D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0)};
                   D.TscReadCostNs = 100000;
                   return D;
                 },
                 true}),
    host::NamedRow);

}  // namespace
}  // namespace host
