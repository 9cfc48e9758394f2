// How the constructor settles the TSC frequency: the published table, calibration
// against the controller hub's ACPI PM timer, the bound on that poll and its
// fallbacks, and the cases where the table or the pool gives nothing to work with.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Library/DebugLib.h"
#include "Library/ServiceTables.h"
#include "Library/TimerLib.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Boots the driver on a simulated platform whose timer, CPUID leaves, pool or configuration table
// each test arranges first, then checks the frequency it settled on and the path it took there.
// The fixture holds back the boot so that a test can change the platform between SetUp and Boot().
// Observers installed in SetUp record the hub's PCI accesses and count accesses to the timer port,
// and the debug lines tell which source supplied the value. Most tests thus check both the number
// and its origin.
struct PchAccess {
  uint8_t Function;
  uint16_t Offset;
  uint8_t Width;
  bool IsWrite;
  uint32_t Value;
  // Lets EXPECT_EQ compare whole traces, so order, width, direction and value must all agree.
  bool operator==(const PchAccess &) const = default;
};

// Gives a failed trace comparison readable entries: {0, 0x40, 2, true, 0x0500} prints as
// Write16(F0, 0x40, 0x500). The unsigned casts are needed because a stream prints uint8_t as a
// character, and std::dec at the end keeps the hexadecimal mode from leaking into later output.
std::ostream &operator<<(std::ostream &Stream, const PchAccess &A) {
  return Stream << (A.IsWrite ? "Write" : "Read") << unsigned{A.Width} * 8 << "(F" << unsigned{A.Function} << ", 0x"
                << std::hex << A.Offset << ", 0x" << A.Value << std::dec << ")";
}

class TscCalibrationTest : public PlatformTest {
 protected:
  // These settings belong in the constructor because gtest runs it before SetUp, where the
  // platform is prepared from them.
  TscCalibrationTest() {
    Description.TscFrequencyTablePublished = false;
    BootInSetUp = false;
  }

  void SetUp() override {
    PlatformTest::SetUp();
    // A fallback must never pass for a measurement.
    Platform().FixedAtBuild.DefaultTscFrequency = 1900000000ULL;
    // The trace takes in all functions of device 31, so the read through function 2 appears in
    // sequence with the accesses to function 0.
    Platform().Pci.AddObserver([this](const PciConfigAccess &A) {
      if (A.Bus == 0 && A.Device == 31) {
        PchTrace.push_back({A.Function, A.Offset, A.Width, A.IsWrite, A.Value});
      }
    });
    Platform().Ports.AddObserver([this](const PortAccess &A) {
      // TimerPort is read at each access, not when the observer is installed, so a test may change
      // it after SetUp as long as it does so before Boot().
      if (A.Port == TimerPort) {
        TimerReads++;
      }
    });
  }

  // Within half a per cent of the clock's real TSC rate.
  void ExpectNearClockRate(uint64_t Frequency) {
    // At 2.4 GHz this accepts 2.388 to 2.412 GHz, which keeps the 1.9 GHz build default well
    // outside. One PM timer tick in a millisecond of about 3580 is some 0.03 per cent, so tick
    // granularity fits easily.
    const double Hz = static_cast<double>(Platform().Clock.TscHz);
    EXPECT_NEAR(static_cast<double>(Frequency), Hz, Hz * 0.005);
  }

  // Returns the installed pointer itself, so a test can tell by its address whether an entry was
  // kept or replaced, as well as read the value.
  uint64_t *PublishedTable() {
    return static_cast<uint64_t *>(Platform().Services.FindConfigurationTable(gTscFrequencyGuid));
  }

  // Each array holds EAX, EBX, ECX and EDX in that order. EAX of leaf 0 is the highest leaf the
  // processor reports, which decides whether the other two may be used.
  void SetCpuid(uint32_t MaxLeaf, std::array<uint32_t, 4> Leaf15, std::array<uint32_t, 4> Leaf16) {
    Platform().Cpu.CpuidLeaves[0x0] = {MaxLeaf, 0, 0, 0};
    Platform().Cpu.CpuidLeaves[0x15] = Leaf15;
    Platform().Cpu.CpuidLeaves[0x16] = Leaf16;
  }

  // Keeps the lines in the order they were printed and takes those whose level equals DEBUG_ERROR
  // exactly.
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> Texts;
    for (const DebugLine &Line : Platform().StatusCodes.Lines()) {
      if (Line.Level == DEBUG_ERROR) {
        Texts.push_back(Line.Text);
      }
    }
    return Texts;
  }

  std::vector<PchAccess> PchTrace;
  // The timer sits 8 bytes into the ACPI block, here at base 0x500. A test that moves the base
  // must change this too, or the count stays at zero.
  uint16_t TimerPort = 0x508;
  uint64_t TimerReads = 0;
};

// The register sequence on a hub whose ACPI space is still off.
const std::vector<PchAccess> kEnablingTrace = {
    {0, 0x44, 1, false, 0x00}, {0, 0x40, 2, true, 0x0500}, {0, 0x44, 1, false, 0x00},
    {0, 0x44, 1, true, 0x80},  {2, 0x40, 2, false, 0x0501},
};

TEST_F(TscCalibrationTest, PublishedTableIsUsedWithoutTouchingTheHub) {
  uint64_t Published = 3100000000ULL;
  Platform().Services.InstallConfigurationTable(gTscFrequencyGuid, &Published);
  const uint64_t BootAllocations = Platform().Services.BootPool.Allocations;

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  // 3.1 GHz is neither the clock's rate nor the build default, so this value can have come from
  // the table alone.
  EXPECT_EQ(GetTscFrequency(), 3100000000ULL);
  EXPECT_TRUE(PchTrace.empty());
  EXPECT_EQ(TimerReads, 0u);
  EXPECT_EQ(PublishedTable(), &Published);
  EXPECT_EQ(Platform().Services.BootPool.Allocations, BootAllocations);
}

struct TimerStartCase {
  const char *Shows;
  uint32_t TimerStart;
};

void PrintTo(const TimerStartCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class HealthyCalibrationTest : public TscCalibrationTest, public ::testing::WithParamInterface<TimerStartCase> {};

TEST_P(HealthyCalibrationTest, MeasuresTheClockRateAndPublishesIt) {
  // The start value has to be set before Boot(), since calibration runs within it.
  Pch().SetTimerValue(GetParam().TimerStart);

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  // The base is written before the enable bit, so decoding starts at the new address. The enable
  // register is read twice, first to see whether the space is on and then to add 0x80 to its
  // current value. Function 2 finally gives 0x0501: bit 0 marks I/O space, and the rest is the
  // base.
  EXPECT_EQ(PchTrace, kEnablingTrace);
  EXPECT_GT(TimerReads, 1u);
  EXPECT_TRUE(Pch().AcpiEnabled());
  EXPECT_EQ(Pch().AcpiBase(), 0x0500);
  ASSERT_NE(PublishedTable(), nullptr);
  EXPECT_EQ(*PublishedTable(), GetTscFrequency());
  // Checked with ASSERT because at() below throws for a pointer that is not a live pool block.
  ASSERT_EQ(Platform().Services.BootBlocks().count(PublishedTable()), 1u);
  EXPECT_EQ(Platform().Services.BootBlocks().at(PublishedTable()).Size, sizeof(uint64_t));
  EXPECT_EQ(Platform().Services.BootBlocks().at(PublishedTable()).Type, EfiBootServicesData);
  EXPECT_TRUE(Platform().StatusCodes.Asserts().empty());
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
}

// A millisecond is 3579545 / 1000, about 3579.5 ticks. Counted from the start value, the second
// row wraps after 1001 ticks, well inside that time, and the third after 3579, right at its end. A
// plain comparison of 24-bit counts would go wrong in both.
INSTANTIATE_TEST_SUITE_P(Table, HealthyCalibrationTest,
                         ::testing::Values(TimerStartCase{"FromZero", 0},
                                           TimerStartCase{"WrapsDuringTheMillisecond", 0xFFFFFF - 1000},
                                           TimerStartCase{"TargetJustBeyondTheWrap", 0xFFFFFF - 3578}),
                         host::RowName);

class ClockRateTest : public TscCalibrationTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ClockRateTest, CalibrationFollowsTheClockRate) {
  Platform().Clock.TscHz = GetParam();
  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, ClockRateTest, ::testing::Values(1000000000ULL, 2400000000ULL, 3700000000ULL));

TEST_F(TscCalibrationTest, EnabledAcpiSpaceIsLeftAloneAndFunctionTwoStillNamesTheTimer) {
  Pch().PresetAcpiSpace(0x1800, true);
  TimerPort = 0x1808;

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  // A set enable bit means someone else chose the base, so the trace holds two reads and no write.
  // The timer is then found from function 2's 0x1801, at 0x1800 + 8.
  EXPECT_EQ(PchTrace, (std::vector<PchAccess>{{0, 0x44, 1, false, 0x80}, {2, 0x40, 2, false, 0x1801}}));
  EXPECT_GT(TimerReads, 1u);
  EXPECT_EQ(Pch().AcpiBase(), 0x1800);
}

// One platform without a working timer, the CPUID data it offers, and the frequency and source
// line expected from it.
struct DeadTimerCase {
  const char *Shows;
  bool FreezeTimer;           // the timer is decoded but does not count
  uint32_t MaxCpuidLeaf;
  std::array<uint32_t, 4> Leaf15;  // denominator, numerator, crystal Hz
  std::array<uint32_t, 4> Leaf16;  // base MHz
  uint64_t ExpectedHz;
  const char *SourceLine;
};

void PrintTo(const DeadTimerCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

// Leaf 15 gives crystal times numerator over denominator: 24000000 * 250 / 2 is 3000000000. The
// first row also fills leaf 16, so it shows that leaf 15 goes first. Without a crystal rate, leaf
// 16's 2900 MHz counts. A maximum leaf of 0x0D rules out both although they hold values, which
// leaves the build default.
const DeadTimerCase kDeadTimers[] = {
    {"NoTimerDecodedCpuidLeaf15", false, 0x16, {2, 250, 24000000, 0}, {2900, 0, 0, 0}, 3000000000ULL,
     "[FallbackTscFrequency] TSC frequency 3000000000 Hz from CPUID leaf 15"},
    {"FrozenTimerCpuidLeaf15", true, 0x15, {1, 100, 25000000, 0}, {0, 0, 0, 0}, 2500000000ULL,
     "[FallbackTscFrequency] TSC frequency 2500000000 Hz from CPUID leaf 15"},
    {"NoCrystalClockCpuidLeaf16", false, 0x16, {2, 250, 0, 0}, {2900, 0, 0, 0}, 2900000000ULL,
     "[FallbackTscFrequency] TSC frequency 2900000000 Hz from CPUID leaf 16"},
    {"LeavesBeyondTheMaximumAreNotRead", false, 0x0D, {2, 250, 24000000, 0}, {2900, 0, 0, 0}, 1900000000ULL,
     "[FallbackTscFrequency] TSC frequency 1900000000 Hz from the build default"},
    {"NoCpuidFrequencyBuildDefault", true, 0x16, {0, 0, 0, 0}, {0, 0, 0, 0}, 1900000000ULL,
     "[FallbackTscFrequency] TSC frequency 1900000000 Hz from the build default"},
};

class DeadTimerTest : public TscCalibrationTest, public ::testing::WithParamInterface<DeadTimerCase> {};

// The timer can fail in two ways, a count that stands still or a port that reads all ones, and
// both must end at the same bound. The trace is compared by length alone, because function 2 reads
// 0x0000 in the second case.
TEST_P(DeadTimerTest, PollEndsAtItsBoundAndFallsBack) {
  const DeadTimerCase &Case = GetParam();
  SetCpuid(Case.MaxCpuidLeaf, Case.Leaf15, Case.Leaf16);
  std::string PortText = "0508";
  if (Case.FreezeTimer) {
    Pch().FreezeTimer(true);
  } else {
    // Function 2 names an I/O block that nothing decodes: the port reads all ones.
    Pch().SetFunction2AcpiBase(0x0000);
    TimerPort = 0x0008;
    PortText = "0008";
  }
  const uint64_t Start = Platform().Clock.NowNs();

  EXPECT_EQ(Boot(), EFI_SUCCESS);

  EXPECT_EQ(GetTscFrequency(), Case.ExpectedHz);
  ASSERT_NE(PublishedTable(), nullptr);
  EXPECT_EQ(*PublishedTable(), Case.ExpectedHz);
  EXPECT_GT(TimerReads, 1000u);
  // The bound is 2^30 TSC ticks (about 0.45 s at 2.4 GHz), then one more poll at most.
  const uint64_t BoundNs = (1ULL << 30) * 1000000000ULL / Platform().Clock.TscHz;
  EXPECT_GE(Platform().Clock.NowNs() - Start, BoundNs);
  // The 0.1 ms of slack has to cover the rest of the boot as well as the last poll. At 2.4 GHz the
  // bound itself is 447392426 ns.
  EXPECT_LT(Platform().Clock.NowNs() - Start, BoundNs + 100000);

  const std::vector<std::string> Errors = ErrorLines();
  ASSERT_EQ(Errors.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // text after the prefix is left open.
  EXPECT_EQ(Errors[0].rfind("[CalibrateTscFrequency] ACPI PM timer at port " + PortText +
                                     " did not pass its target within ",
                                 0),
            0u)
      << Errors[0];
  EXPECT_EQ(Errors[1], Case.SourceLine);
  // The register sequence is the same as on a working hub.
  EXPECT_EQ(PchTrace.size(), kEnablingTrace.size());
}

INSTANTIATE_TEST_SUITE_P(Table, DeadTimerTest, ::testing::ValuesIn(kDeadTimers),
                         host::RowName);

TEST_F(TscCalibrationTest, PublishedZeroFrequencyIsMeasuredForThisDriverOnly) {
  uint64_t Published = 0;
  Platform().Services.InstallConfigurationTable(gTscFrequencyGuid, &Published);

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  // The same address and an unchanged zero show that the measured value stays within the driver
  // and the shared entry is not overwritten.
  EXPECT_EQ(PublishedTable(), &Published);
  EXPECT_EQ(Published, 0u);
  EXPECT_TRUE(HasLine("[TscTimerLibConstructor] TSC frequency table holds no frequency, calibrating"));
  EXPECT_EQ(GetTimeInNanoSecond(GetTscFrequency()), 1000000000ULL);
}

TEST_F(TscCalibrationTest, PublishedNullPointerAssertsAndIsMeasuredForThisDriverOnly) {
  // The array replaces the system table's own list, so the lookup finds the GUID but gets a null
  // pointer. The count of 1 checked at the end shows that no second entry was added.
  EFI_CONFIGURATION_TABLE Tables[] = {{gTscFrequencyGuid, nullptr}};
  Platform().Services.SystemTable.ConfigurationTable = Tables;
  Platform().Services.SystemTable.NumberOfTableEntries = 1;

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  ASSERT_EQ(Platform().StatusCodes.Asserts().size(), 1u);
  EXPECT_EQ(Platform().StatusCodes.Asserts()[0].Description, "TscFrequency != ((void *) 0)");
  EXPECT_EQ(Tables[0].VendorTable, nullptr);
  EXPECT_EQ(Platform().Services.SystemTable.NumberOfTableEntries, 1u);
}

TEST_F(TscCalibrationTest, FailedPoolAllocationAssertsAndPublishesNothing) {
  Platform().Services.AddPoolFailure(Platform().Services.BootPool, {}, Built().Faults, "pool.failure[0]");

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  // The pool block serves only to publish the value, so losing it must not cost the driver its
  // measurement.
  ExpectNearClockRate(GetTscFrequency());
  EXPECT_FALSE(Platform().Services.HasConfigurationTable(gTscFrequencyGuid));
  EXPECT_TRUE(HasLine("ASSERT_EFI_ERROR (Status = Out of Resources)"));
  ASSERT_EQ(Platform().StatusCodes.Asserts().size(), 1u);
  EXPECT_EQ(Platform().StatusCodes.Asserts()[0].Description, "!EFI_ERROR (Status)");
}

TEST_F(TscCalibrationTest, FailedTableInstallationKeepsTheMeasurement) {
  Platform().Services.FailConfigurationTableInstall = true;

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  ExpectNearClockRate(GetTscFrequency());
  EXPECT_FALSE(Platform().Services.HasConfigurationTable(gTscFrequencyGuid));
  // Unlike the failed allocation, a refused installation raises no assertion.
  EXPECT_TRUE(Platform().StatusCodes.Asserts().empty());
}

TEST_F(TscCalibrationTest, CounterThatStandsStillFallsBackInsteadOfPublishingZero) {
  // At 1 Hz the counter does not move within the millisecond.
  Platform().Clock.TscHz = 1;
  // A counter that did not move would yield a frequency of 0, so this leaf has to supply the
  // value: 25000000 * 100 / 1.
  SetCpuid(0x15, {1, 100, 25000000, 0}, {0, 0, 0, 0});

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetTscFrequency(), 2500000000ULL);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[CalibrateTscFrequency] TSC did not advance during the ACPI PM timer millisecond",
                              "[FallbackTscFrequency] TSC frequency 2500000000 Hz from CPUID leaf 15"}));
}

TEST_F(TscCalibrationTest, NoFrequencyFromAnySourceIsNeitherPublishedNorDividedBy) {
  Platform().FixedAtBuild.DefaultTscFrequency = 0;
  Pch().FreezeTimer(true);
  SetCpuid(0x16, {0, 0, 0, 0}, {0, 0, 0, 0});
  // Counted before Boot() to show that no pool block is left behind when there is no value to
  // publish.
  const uint64_t BootBlocks = Platform().Services.BootBlocks().size();

  EXPECT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetTscFrequency(), 0u);
  EXPECT_FALSE(Platform().Services.HasConfigurationTable(gTscFrequencyGuid));
  EXPECT_EQ(Platform().Services.BootBlocks().size(), BootBlocks);
  // Ticks count as nanoseconds, and a delay ends at once instead of dividing by zero.
  EXPECT_EQ(GetTimeInNanoSecond(12345), 12345u);
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(MicroSecondDelay(1000), 1000u);
  // The call reports the full 1000 us as done but uses less than 1 us of virtual time.
  EXPECT_LT(Platform().Clock.NowNs() - Start, 1000u);
}

}  // namespace
}  // namespace host
