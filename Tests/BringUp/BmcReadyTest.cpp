// Trying one interface entry: the warm-up wait on the BMC-ready pad and on Get Device
// ID, the BMC's identity, the status bytes and the POST error of a BMC that never
// answers.
#include <gtest/gtest.h>

#include <functional>

#include "Entry/BootSupport.h"
#include "IpmiBmcReady.h"
#include "Support/RowName.h"

namespace host {
namespace {

// The virtual clock counts nanoseconds; the time limits below are multiples of this.
constexpr uint64_t kSecond = 1000000000ull;

// A KCS BMC at 0xCA2 with coarse counter reads and pauses, so warm-ups are cheap in
// real time.
PlatformDescription KcsBoard() {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  // Each counter read and port access moves virtual time by 0.1 ms and each pause by 1 ms.
  // Measured waits therefore overshoot a little, which is why the tests give upper bounds with
  // some slack.
  D.TscReadCostNs = 100000;
  D.PauseCostNs = 1000000;
  D.PortAccessCostNs = 100000;
  return D;
}

// One try of one interface entry, with everything it reads and writes. L must stay declared before
// Private, because members are initialized in declaration order and Private comes from L. Tests
// change IpmiData, Entry or the record before Run() and look at them afterwards.
struct Trial {
  explicit Trial(const PlatformDescription &D) : L(D), Private(L.NewRecord()) {}
  // With the default step of 5, the short warm-up of 30 s takes six passes.
  EFI_STATUS Run(uint8_t WarmupStep = 5) { return InitIpmiInterface(&IpmiData, &Entry, WarmupStep, Private); }
  std::vector<std::string> Lines() const { return BringUpLines(L.P); }
  LoadedPlatform L;
  IPMI_INTERFACE_PRIVATE *Private;
  IPMI_HOB_DATA IpmiData = {};
  // The port has to match the interface that KcsBoard() puts on the platform.
  IPMI_INTERFACE_ENTRY Entry = SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1);
};

// The good case that the failing ones are measured against: one request, no status byte and no
// POST error. The version 20h is the reply's 02h with its nibbles swapped.
TEST(BmcReady, AnswersAtOnce) {
  Trial T(KcsBoard());

  ASSERT_EQ(T.Run(), EFI_SUCCESS);
  EXPECT_EQ(T.L.P.Bmcs[0]->Requests.size(), 1u);
  EXPECT_EQ(T.Private->IpmiVersion, 0x20);
  EXPECT_EQ(T.Private->BmcIdentified, 1u);
  EXPECT_EQ(T.Private->BmcInfo.Valid, 1);
  EXPECT_EQ(T.Entry.InterfaceStatus, IPMI_INTERFACE_STATUS_USABLE);
  EXPECT_EQ(T.IpmiData.BmcStatus, 0);
  EXPECT_EQ(PostErrorMap(T.L.P), 0u);
}

// The entry has not been tried before, so the long warm-up of 180 s applies. The pad is looked at
// once a second, at 0 to 9 s, and the BMC starts at 10 s.
TEST(BmcReady, PadNotReadyForTenSecondsThenGetDeviceId) {
  PlatformDescription D = KcsBoard();
  D.Bmcs[0].NotStartedUntilNs = 10 * kSecond;
  Trial T(D);

  ASSERT_EQ(T.Run(), EFI_SUCCESS);
  std::vector<std::string> Lines = T.Lines();
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] BMC GPIO not ready"), 10u);
  std::vector<std::string> Expected;
  for (int Second = 0; Second < 10; Second++) {
    Expected.push_back("[IpmiInterfaceCommon] BMC GPIO not ready Waiting time " + std::to_string(Second) +
                       " sec, IPMI warm up time 180 sec");
  }
  Expected.push_back("[IpmiInterfaceCommon] GetBmcInfoDxeSmm Success");
  EXPECT_TRUE(LinesInOrder(Lines, Expected));
  // No request goes out while the pad says not ready; the single one here is the one that
  // succeeds.
  EXPECT_EQ(T.L.P.Bmcs[0]->Requests.size(), 1u);
}

// What a row sets up and what an exhausted warm-up must leave behind. StatusByte is expected both
// in the entry and in the HOB data.
struct WarmupCase {
  const char *Shows;
  std::function<void(PlatformDescription &, IPMI_HOB_DATA &)> Setup;
  EFI_STATUS Status;
  uint8_t StatusByte;
  std::vector<std::string> WaitingLines;  // the "[IpmiInterfacePei] Waiting time" seconds
  const char *RepeatedLine;               // printed once per pass
  size_t Repeats;
  bool TakesTheWarmup;                    // the warm-up passes in virtual time
};
void PrintTo(const WarmupCase &C, std::ostream *Os) { *Os << C.Shows; }

// Entries that worked before get the short warm-up (30 s); each row exhausts it.
class ExhaustedWarmup : public ::testing::TestWithParam<WarmupCase> {};

TEST_P(ExhaustedWarmup, RecordsThePostErrorAndTheStatusBytes) {
  const WarmupCase &C = GetParam();
  PlatformDescription D = KcsBoard();
  IPMI_HOB_DATA IpmiData{};
  C.Setup(D, IpmiData);
  // The platform is built from D here, so the row's changes to D have to come first. The HOB data
  // is a member of the trial and is copied in afterwards.
  Trial T(D);
  T.IpmiData = IpmiData;
  // A status from an earlier success selects the 30 s warm-up in place of the 180 s one.
  T.Entry.InterfaceStatus = IPMI_INTERFACE_STATUS_USABLE;

  EXPECT_EQ(T.Run(), C.Status);
  EXPECT_EQ(T.Entry.InterfaceStatus, C.StatusByte);
  EXPECT_EQ(T.IpmiData.BmcStatus, C.StatusByte);
  EXPECT_EQ(PostErrorMap(T.L.P), kBmcNoResponseBit);
  EXPECT_TRUE(PostErrorUpdated(T.L.P));
  EXPECT_EQ(T.Private->BmcInfo.Valid, 0);
  std::vector<std::string> Lines = T.Lines();
  std::vector<std::string> Waiting;
  for (const std::string &Line : Lines) {
    const std::string Prefix = "[IpmiInterfacePei] Waiting time ";
    // Matches only lines that begin with the prefix, then takes the text up to the next space,
    // which is the number of seconds. For the second 5 this collects "5".
    if (Line.rfind(Prefix, 0) == 0) {
      Waiting.push_back(Line.substr(Prefix.size(), Line.find(' ', Prefix.size()) - Prefix.size()));
    }
  }
  EXPECT_EQ(Waiting, C.WaitingLines);
  EXPECT_EQ(CountLines(Lines, C.RepeatedLine), C.Repeats);
  if (C.TakesTheWarmup) {
    // The clock belongs to the platform built for this row, so its reading covers the whole try.
    // The extra 2 s leave room for the cost of polling.
    EXPECT_GE(T.L.P.Platform.Clock.NowNs(), 30 * kSecond);
    EXPECT_LT(T.L.P.Platform.Clock.NowNs(), 32 * kSecond);
  } else {
    // With BMC access skipped the seconds are only counted, not waited for: the count reaches 30
    // while the virtual clock moves by less than one second.
    EXPECT_LT(T.L.P.Platform.Clock.NowNs(), kSecond);
  }
}

const std::vector<std::string> kSixSteps = {"5", "10", "15", "20", "25", "30"};

// Pad delays and request steps add to the same count. With the pad stuck not ready, thirty
// one-second delays use up the 30 s and one step of 5 follows, so the only waiting line says 35.
// In the other rows the count grows by the step alone, from 5 to 30. Skipped access is told apart
// from a silent BMC by its own status, EFI_NOT_FOUND with the FAILED byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExhaustedWarmup,
    ::testing::Values(
        WarmupCase{"pad stuck not ready: thirty one-second delays",
                   [](PlatformDescription &D, IPMI_HOB_DATA &) { D.ReadyPad = BmcReadyPad::StuckNotReady; },
                   EFI_NOT_READY, IPMI_INTERFACE_STATUS_NOT_READY, {"35"},
                   "[IpmiInterfaceCommon] BMC GPIO not ready", 30, true},
        WarmupCase{"pad ready but the BMC never answers: six timed-out requests",
                   [](PlatformDescription &D, IPMI_HOB_DATA &) {
                     // The pad has to be forced ready: it otherwise follows the BMC's start, and a
                     // BMC that never starts would end up in the row above without a request being
                     // sent.
                     D.Bmcs[0].NeverStarted = true;
                     D.ReadyPad = BmcReadyPad::StuckReady;
                   },
                   EFI_NOT_READY, IPMI_INTERFACE_STATUS_NOT_READY, kSixSteps, "[IpmiInterfaceCommon] Ipmi read GPIO", 6,
                   true},
        WarmupCase{"node busy each time: every try waits out its budget",
                   [](PlatformDescription &D, IPMI_HOB_DATA &) { D.Bmcs[0].Faults.CompletionCodeFor[0x0601] = 0xC0; },
                   EFI_NOT_READY, IPMI_INTERFACE_STATUS_NOT_READY, kSixSteps,
                   "[IpmiInterfaceCommon] BMC Node Busy ... Wait ...", 6, true},
        WarmupCase{"the interface aborts each request: every try waits out its budget",
                   [](PlatformDescription &D, IPMI_HOB_DATA &) { D.Interfaces[0].Kcs.ErrorAtWriteByte = 1; },
                   EFI_NOT_READY, IPMI_INTERFACE_STATUS_NOT_READY, kSixSteps,
                   "[IpmiInterfaceCommon] BMC Status fail ... Wait ...", 6, true},
        WarmupCase{"the interface aborts and never gets back to idle: every try waits out its budget",
                   [](PlatformDescription &D, IPMI_HOB_DATA &) {
                     D.Interfaces[0].Kcs.ErrorAtWriteByte = 1;
                     D.Interfaces[0].Kcs.AbortNeverIdle = true;
                   },
                   EFI_NOT_READY, IPMI_INTERFACE_STATUS_NOT_READY, kSixSteps,
                   "[IpmiInterfaceCommon] BMC Status fail ... Wait ...", 6, true},
        WarmupCase{"BMC access skipped: six passes with no access at all",
                   [](PlatformDescription &, IPMI_HOB_DATA &IpmiData) { IpmiData.SkipBmcAccess = 1; }, EFI_NOT_FOUND,
                   IPMI_INTERFACE_STATUS_FAILED, kSixSteps, "[IpmiInterfaceCommon] Ipmi read GPIO", 0, false}),
    host::RowName);

// Node busy (C0h) does not end a try; the request is repeated until the budget of about 5 s is
// spent. Six such tries fill the 30 s warm-up.
TEST(BmcReady, EachFailedTryLastsOneTimeBudget) {
  PlatformDescription D = KcsBoard();
  D.Bmcs[0].Faults.CompletionCodeFor[0x0601] = 0xC0;
  Trial T(D);
  UINT8 Reply[16] = {};

  // GetBmcInfoDxeSmm() is called without InitIpmiInterface() here, so the record must first be
  // tied to the entry's interface. The start time is taken afterwards to leave this step out of
  // the measurement.
  IpmiInitDetectInterfaceAddress(&T.Entry, T.Private);
  uint64_t Before = T.L.P.Platform.Clock.NowNs();
  EXPECT_EQ(GetBmcInfoDxeSmm(&T.Private->Protocol, &T.Private->BmcInfo.Valid, Reply), EFI_TIMEOUT);
  EXPECT_GE(T.Private->ElapsedTime, T.Private->Timeout);
  EXPECT_GE(T.L.P.Platform.Clock.NowNs() - Before, 5 * kSecond);
  EXPECT_LT(T.L.P.Platform.Clock.NowNs() - Before, 6 * kSecond);
}

// A row needs only the returned status, because everything else the test checks is the same for
// all of these failures.
struct AtOnceCase {
  const char *Shows;
  std::function<void(PlatformDescription &)> Setup;
  EFI_STATUS Status;
};
void PrintTo(const AtOnceCase &C, std::ostream *Os) { *Os << C.Shows; }

// Failures that end the try at the first answer: no status byte, no POST error.
class FailsAtOnce : public ::testing::TestWithParam<AtOnceCase> {};

TEST_P(FailsAtOnce, WithoutStatusBytesOrPostError) {
  const AtOnceCase &C = GetParam();
  PlatformDescription D = KcsBoard();
  C.Setup(D);
  Trial T(D);
  T.Private->BmcInfo.Valid = 0x77;

  EXPECT_EQ(T.Run(), C.Status);
  // The entry still counts as not tried, so a later try of it would get the long warm-up again.
  EXPECT_EQ(T.Entry.InterfaceStatus, IPMI_INTERFACE_STATUS_NOT_TRIED);
  EXPECT_EQ(T.IpmiData.BmcStatus, 0);
  EXPECT_EQ(PostErrorMap(T.L.P), 0u);
  // At most one, not exactly one: with Get Device ID disabled no request is sent at all.
  EXPECT_LE(T.L.P.Bmcs[0]->Requests.size(), 1u);
  EXPECT_EQ(T.Private->BmcIdentified, 0u);
}

// Only node busy is worth waiting for; D5h ends the try. The NetFn 0Bh is wrong because a request
// with 06h is answered with 07h. The length 17 includes the completion code and is one more than
// the reply buffer's 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailsAtOnce,
    ::testing::Values(
        AtOnceCase{"a completion code other than node busy",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.CompletionCodeFor[0x0601] = 0xD5; }, EFI_LOAD_ERROR},
        AtOnceCase{"a reply that does not answer the request NetFn",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.WrongNetFn = 0x0B; }, EFI_NO_MAPPING},
        AtOnceCase{"a reply longer than the 16 bytes expected",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.ResponseLength = 17; }, EFI_BUFFER_TOO_SMALL},
        AtOnceCase{"Get Device ID disabled by its setting",
                   [](PlatformDescription &D) { D.GetDeviceIdEnable = 0; }, EFI_UNSUPPORTED}),
    host::RowName);

TEST(BmcReady, GetDeviceIdDisabledLeavesTheValidByteAlone) {
  PlatformDescription D = KcsBoard();
  D.GetDeviceIdEnable = 0;
  Trial T(D);
  IpmiInitDetectInterfaceAddress(&T.Entry, T.Private);
  // 77h is neither 0 nor 1, so a write of either value to the flag would show.
  UINT8 Valid = 0x77;
  UINT8 Reply[16];

  EXPECT_EQ(GetBmcInfoDxeSmm(&T.Private->Protocol, &Valid, Reply), EFI_UNSUPPORTED);
  EXPECT_EQ(Valid, 0x77);
  EXPECT_TRUE(T.L.P.Bmcs[0]->Requests.empty());
}

// DeviceId is one byte shorter than the length named in Shows, which counts the completion code.
// The other fields are the identity expected after the try.
struct ReplyCase {
  const char *Shows;
  std::vector<uint8_t> DeviceId;  // the BMC's answer data (the reply adds the completion code)
  uint8_t Valid, Major, Minor, Version;
  std::vector<uint8_t> Aux;
};
void PrintTo(const ReplyCase &C, std::ostream *Os) { *Os << C.Shows; }

// The identity decoded from replies of every length: a field whose byte the BMC did
// not send keeps its earlier value (major 11h, minor 22h, version 99h, aux 1 2 3 4).
class IdentityFromReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(IdentityFromReply, DecodesOnlyTheBytesSent) {
  const ReplyCase &C = GetParam();
  PlatformDescription D = KcsBoard();
  D.Bmcs[0].DeviceId = C.DeviceId;
  Trial T(D);
  // Starting values that no row's reply contains at the matching place, so a kept field can be
  // told from a decoded one.
  T.Private->BmcInfo = {0, 0x11, 0x22, {1, 2, 3, 4}};
  T.Private->IpmiVersion = 0x99;

  // Even a reply of just the completion code counts as success and marks the BMC as identified.
  // Only Valid tells that the identity is incomplete.
  ASSERT_EQ(T.Run(), EFI_SUCCESS);
  EXPECT_EQ(T.Private->BmcInfo.Valid, C.Valid);
  EXPECT_EQ(T.Private->BmcInfo.FirmwareMajorRevision, C.Major);
  EXPECT_EQ(T.Private->BmcInfo.FirmwareMinorRevision, C.Minor);
  EXPECT_EQ(T.Private->IpmiVersion, C.Version);
  EXPECT_EQ(std::vector<uint8_t>(T.Private->BmcInfo.AuxFirmwareRevision, T.Private->BmcInfo.AuxFirmwareRevision + 4),
            C.Aux);
  EXPECT_EQ(T.Private->BmcIdentified, 1u);
  EXPECT_EQ(T.Entry.InterfaceStatus, IPMI_INTERFACE_STATUS_USABLE);
}

// The major revision drops the top bit: 85h gives 05h. The version byte has its nibbles swapped:
// 51h gives 15h and 02h gives 20h. The auxiliary revision is taken whole or not at all, so the
// 15-byte reply, with three of its four bytes, leaves 1 2 3 4 in place and Valid at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityFromReply,
    ::testing::Values(
        ReplyCase{"a full reply of 16 bytes",
                  {0x20, 0x01, 0x85, 0x42, 0x51, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4},
                  1, 0x05, 0x42, 0x15, {0xA1, 0xB2, 0xC3, 0xD4}},
        ReplyCase{"15 bytes: no auxiliary revision, not valid",
                  {0x20, 0x01, 0x85, 0x42, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12, 0xA1, 0xB2, 0xC3},
                  0, 0x05, 0x42, 0x20, {1, 2, 3, 4}},
        ReplyCase{"5 bytes: no IPMI version", {0x20, 0x01, 0x85, 0x42}, 0, 0x05, 0x42, 0x99, {1, 2, 3, 4}},
        ReplyCase{"4 bytes: only the major revision", {0x20, 0x01, 0x85}, 0, 0x05, 0x22, 0x99, {1, 2, 3, 4}},
        ReplyCase{"3 bytes: device ID and revision, no firmware revision", {0x20, 0x01}, 0, 0x11, 0x22, 0x99,
                  {1, 2, 3, 4}},
        ReplyCase{"1 byte: only the completion code", {}, 0, 0x11, 0x22, 0x99, {1, 2, 3, 4}}),
    host::RowName);

TEST(BmcReady, VersionLineShowsBothNibbleOrders) {
  PlatformDescription D = KcsBoard();
  Trial T(D);
  ASSERT_EQ(T.Run(), EFI_SUCCESS);
  EXPECT_TRUE(LinesInOrder(T.Lines(), {"[IpmiInterfaceCommon] IpmiVersion 20 SpecificationVersion 02"}));
}

// The three inputs that choose the warm-up time, and the seconds expected from them.
struct WarmupChoice {
  uint8_t Skip, InterfaceStatus, ForceLongWarmup;
  int Seconds;
};

TEST(BmcReady, WarmupTimeByEntryHistory) {
  // Skipping BMC access always means 30 s, even when the long warm-up is forced. Otherwise an
  // entry never tried gets 180 s, and one with an earlier result gets 30 s unless the long warm-up
  // is forced.
  const WarmupChoice Cases[] = {
      {0, IPMI_INTERFACE_STATUS_NOT_TRIED, 0, 180}, {0, IPMI_INTERFACE_STATUS_USABLE, 0, 30},
      {0, IPMI_INTERFACE_STATUS_USABLE, 1, 180},    {0, IPMI_INTERFACE_STATUS_NOT_READY, 0, 30},
      {1, IPMI_INTERFACE_STATUS_NOT_TRIED, 0, 30},  {1, IPMI_INTERFACE_STATUS_NOT_TRIED, 1, 30},
  };
  PlatformDescription D = KcsBoard();
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  for (const WarmupChoice &C : Cases) {
    // All cases share one platform, so the log is emptied first; otherwise lines of an earlier
    // case would be counted again.
    L.P.Platform.StatusCodes.ClearLines();
    IPMI_HOB_DATA IpmiData{};
    IpmiData.SkipBmcAccess = C.Skip;
    // A new entry for each case, because a try writes its result into InterfaceStatus, which is
    // one of the inputs.
    IPMI_INTERFACE_ENTRY Entry = SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1);
    Entry.InterfaceStatus = C.InterfaceStatus;
    Entry.ForceLongWarmup = C.ForceLongWarmup;
    InitIpmiInterface(&IpmiData, &Entry, 5, Private);
    std::vector<std::string> Lines = BringUpLines(L.P);
    SCOPED_TRACE(::testing::Message() << "skip " << int(C.Skip) << " status " << int(C.InterfaceStatus)
                                      << " force " << int(C.ForceLongWarmup));
    EXPECT_TRUE(LinesInOrder(Lines, {"[IpmiInterfaceCommon] InterfaceWarmupTime " + std::to_string(C.Seconds) + " ."}));
    // The status line is logged only when the long warm-up is chosen.
    EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] InitIpmiInterface InterfaceStatus"), C.Seconds == 180 ? 1u : 0u);
  }
}

// Adding 0 would never reach the limit. Thirty waiting lines for the 30 s warm-up show that a step
// of 0 advances the count by one second per pass.
TEST(BmcReady, AZeroWarmupStepStillEndsTheWarmup) {
  Trial T(KcsBoard());
  T.IpmiData.SkipBmcAccess = 1;
  EXPECT_EQ(T.Run(0), EFI_NOT_FOUND);
  EXPECT_EQ(CountLines(T.Lines(), "[IpmiInterfacePei] Waiting time"), 30u);
}

TEST(BmcReadyPad, ReadWithTheDriversConfigurationThenRestored) {
  PlatformDescription D = KcsBoard();
  Trial T(D);
  GpioPads &Gpio = T.L.P.Gpio;
  const GPIO_CONFIG Before = Gpio.ConfigOf(kBmcReadyPad);
  // Bits 7 to 12 of Dw0 hold the pad's direction. It has to start out inverted, or the test could
  // not show that the raw level is what gets read.
  ASSERT_EQ((Before.Dw0 >> 7) & 0x3F, kGpioDirInputInverted);

  EXPECT_TRUE(IsBmcGpioReady());  // the raw level 0, read without the pad's inversion

  // The order matters: save the configuration, set the driver's own, read the level, put the saved
  // one back. The size is asserted first because the entries are then read by index.
  ASSERT_EQ(Gpio.Accesses.size(), 4u);
  EXPECT_EQ(Gpio.Accesses[0].What, GpioPadAccess::GetConfig);
  EXPECT_EQ(Gpio.Accesses[1].What, GpioPadAccess::SetConfig);
  EXPECT_EQ(Gpio.Accesses[1].Config.Dw0, 0x2F1u);
  EXPECT_EQ(Gpio.Accesses[1].Config.Dw1, 0u);
  EXPECT_EQ(Gpio.Accesses[2].What, GpioPadAccess::GetInput);
  EXPECT_EQ(Gpio.Accesses[2].Value, 0u);
  EXPECT_EQ(Gpio.Accesses[3].What, GpioPadAccess::SetConfig);
  EXPECT_EQ(Gpio.Accesses[3].Config.Dw0, Before.Dw0);
  // Looks at the pad itself, not only at the recorded call: its inversion is back in force.
  EXPECT_EQ(Gpio.ConfigOf(kBmcReadyPad).Dw0, Before.Dw0);
  EXPECT_EQ(T.Lines(), (std::vector<std::string>{"[IpmiInterfaceCommon] Ipmi read GPIO 1010015 data 0"}));
}

// A failed read is logged as data 1, the level that means not ready, so a missing pad leads to
// waiting and not to a request sent too early.
TEST(BmcReadyPad, APadThatCannotBeReadCountsAsNotReady) {
  PlatformDescription D = KcsBoard();
  D.ReadyPad = BmcReadyPad::Absent;
  Trial T(D);
  EXPECT_FALSE(IsBmcGpioReady());
  EXPECT_EQ(T.Lines(), (std::vector<std::string>{"[IpmiInterfaceCommon] Ipmi read GPIO 1010015 data 1"}));
}

}  // namespace
}  // namespace host
