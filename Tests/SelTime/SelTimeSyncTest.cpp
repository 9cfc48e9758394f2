// The SEL clock and the RTC kept in step, end to end: the driver's requests travel
// over the KCS transport and model to the simulated BMC, and the RTC model holds
// what the driver wrote.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "IpmiPostInitActions.h"
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Simulator/KcsModel.h"
#include "Simulator/RtcModel.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// Runs IpmiSyncSelTimeLib against a simulated BMC and RTC and judges it by what reaches each side:
// requests logged by the BMC, port writes logged by the RTC, and printed lines. The fixture
// describes the platform in its constructor, has it built in SetUp, then wires an interface record
// to the KCS transport and hands its protocol to the library. A test arranges both clocks and any
// fault, picks the mode through a PCD, and calls the library once. Mode one carries time from RTC
// to BMC, mode two the other way.
constexpr uint16_t KcsBase = 0xCA2;
// NetFn in the upper byte and command in the lower, the key under which the BMC's faults look up a
// forced completion code.
constexpr uint16_t SelTimeKey(uint8_t Command) { return uint16_t{ipmi::NetFnStorage} << 8 | Command; }

class SelTimeSync : public PlatformTest {
 protected:
  // A simulated BMC behind a KCS model, from the platform builder.
  SelTimeSync() {
    // The description is filled in before SetUp runs, because SetUp takes the finished BMC and KCS
    // model from Built().
    Description.Bmcs.resize(1);
    Description.Interfaces = {KcsAt(KcsBase)};
  }

  void SetUp() override {
    PlatformTest::SetUp();
    HostPlatform &P = Platform();
    // These pointers are borrowed from the built platform, so they are valid only between the base
    // class's SetUp and TearDown.
    Bmc = Built().Bmcs[0].get();
    Kcs = Built().Kcs[0].get();
    Rtc = &Built().Rtc;  // on the ports at 0x70-0x71
    P.Ports.AddObserver([this](const PortAccess &Access) {
      RtcPortAccesses += (Access.Port == 0x70 || Access.Port == 0x71) ? 1 : 0;
    });

    Private = NewRecord();
    Private->BaseAddress = KcsBase;
    Private->AddressOffset = 1;
    // The record gets its slots and its transport before the library is pointed at its protocol,
    // so the library's first request already finds a complete interface.
    IpmiInstallGetterSlots(Private);
    BindKcsTransport(Private);
    IpmiLibUseInterface(&Private->Protocol);

    // Mode 0 makes the library do nothing, so a test has to choose a direction itself. Defining
    // the token again replaces this value.
    SetMode(0);
    SetUtcOffset(0);
    P.Clock.Advance(100000000);  // clear of the RTC's first update cycle
  }

  void TearDown() override {
    // Cleared before the base class's TearDown, so no pointer outlives the platform it points
    // into.
    Kcs = nullptr;
    Rtc = nullptr;
    Bmc = nullptr;
    PlatformTest::TearDown();
  }

  void SetMode(uint8_t Mode) {
    Platform().Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN, PcdWidth::Uint8, Mode);
  }
  void SetUtcOffset(uint32_t Setting) {
    Platform().Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_UTC_OFFSET_TOKEN, PcdWidth::Uint32, Setting);
  }

  // The data of every request with this storage command that reached the BMC.
  std::vector<Bytes> RequestsOf(uint8_t Command) const {
    // Keeps repeats and arrival order, so the size of the result also shows whether the driver
    // retried.
    std::vector<Bytes> Found;
    for (const IpmiMessage &Request : Bmc->Requests) {
      if (Request.NetFn == ipmi::NetFnStorage && Request.Command == Command) {
        Found.push_back(Request.Data);
      }
    }
    return Found;
  }

  // Asks the model directly instead of going through the ports, and returns the bytes in the order
  // of RtcModeCase::Registers, so the two compare as they are.
  Bytes TimeRegisters() {
    Bytes Values;
    for (uint8_t Register : {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32}) {
      Values.push_back(Rtc->Register(Register));
    }
    return Values;
  }

  SimulatedBmc *Bmc = nullptr;
  KcsModel *Kcs = nullptr;
  RtcModel *Rtc = nullptr;
  IPMI_INTERFACE_PRIVATE *Private = nullptr;
  uint64_t RtcPortAccesses = 0;
};

struct RtcModeCase {
  const char *Shows;
  bool Binary;
  bool TwentyFourHour;
  Bytes Registers;  // seconds, minutes, hours, day, month, year, century
};
void PrintTo(const RtcModeCase &Case, std::ostream *Os) { *Os << Case.Shows; }

// All rows hold 2024-02-29 23:59:59. For 12-hour modes 23 is 11 pm with bit 7 set: 0x11 | 0x80 =
// 0x91 in BCD, 0x0B | 0x80 = 0x8B in binary.
const RtcModeCase kRtcModes[] = {
    {"BCD 24-hour", false, true, {0x59, 0x59, 0x23, 0x29, 0x02, 0x24, 0x20}},
    {"binary 24-hour", true, true, {59, 59, 23, 29, 2, 24, 20}},
    {"BCD 12-hour", false, false, {0x59, 0x59, 0x91, 0x29, 0x02, 0x24, 0x20}},
    {"binary 12-hour", true, false, {59, 59, 0x8B, 29, 2, 24, 20}},
};

class SelTimeSyncModes : public SelTimeSync, public ::testing::WithParamInterface<RtcModeCase> {};

TEST_P(SelTimeSyncModes, ModeOneGivesTheBmcTheRtcsTime) {
  Rtc->SetModes(GetParam().Binary, GetParam().TwentyFourHour);
  // The next RTC update would move to 1 March and the count 1709251200, so the library has to
  // finish within the current second.
  Rtc->SetDateTime({2024, 2, 29, 23, 59, 59});
  Bmc->SetSelTime(12345);
  SetMode(SEL_TIME_SYNC_RTC_TO_BMC);

  IpmiSyncSelTimeLib(0);

  EXPECT_EQ(Bmc->SelTimeNow(), 1709251199u);
  // The count travels low byte first: 1709251199 is 0x65E11A7F.
  EXPECT_EQ(RequestsOf(ipmi::CmdSetSelTime), (std::vector<Bytes>{{0x7F, 0x1A, 0xE1, 0x65}}));
  EXPECT_TRUE(RequestsOf(ipmi::CmdSetSelTimeUtcOffset).empty()) << "the build switch is off";
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success"));
  EXPECT_TRUE(Rtc->Writes.empty()) << "the RTC is only read";
}

TEST_P(SelTimeSyncModes, ModeTwoGivesTheRtcTheBmcsTimeInItsOwnMode) {
  Rtc->SetModes(GetParam().Binary, GetParam().TwentyFourHour);
  // Differs from the BMC's time in each field but the century, so a register the driver forgets to
  // write shows up.
  Rtc->SetDateTime({2001, 1, 1, 0, 0, 0});
  Bmc->SetSelTime(1709251199);  // 2024-02-29 23:59:59
  SetMode(SEL_TIME_SYNC_BMC_TO_RTC);

  IpmiSyncSelTimeLib(0);

  EXPECT_EQ(RequestsOf(ipmi::CmdGetSelTime).size(), 1u);
  // The raw bytes prove that the driver kept the RTC's number and hour mode; the decoded date on
  // its own would also match after a mode change.
  EXPECT_EQ(TimeRegisters(), GetParam().Registers);
  EXPECT_EQ(Rtc->DateTime(), (RtcDateTime{2024, 2, 29, 23, 59, 59}));
  // Bit 7 of register B is SET. Left on, it would hold the clock still after the sync.
  EXPECT_EQ(Rtc->Register(0x0B) & 0x80, 0) << "the RTC runs again";
}

INSTANTIATE_TEST_SUITE_P(RtcModes, SelTimeSyncModes, ::testing::ValuesIn(kRtcModes),
                         [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(SelTimeSync, ModeOneSendsTheDefaultTimeWhenTheRtcHasNone) {
  Rtc->Faults.BatteryLost = true;
  Rtc->GarbleTime(0xFF);
  SetMode(SEL_TIME_SYNC_RTC_TO_BMC);

  IpmiSyncSelTimeLib(0);

  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] CMOS time is invalid, load default time"));
  // The default time is 2021-01-01 00:00:00, count 1609459200 or 0x5FEE6600, sent low byte first.
  EXPECT_EQ(RequestsOf(ipmi::CmdSetSelTime), (std::vector<Bytes>{{0x00, 0x66, 0xEE, 0x5F}}));
  EXPECT_EQ(Bmc->SelTimeNow(), 1609459200u);
}

TEST_F(SelTimeSync, AFailedSetSelTimeIsPrintedAndTheOffsetStillGoes) {
  // The offset request depends on this build switch; with it off, no offset is sent at all.
  Platform().FixedAtBuild.PcdSendSelTimeUtcOffset = TRUE;
  SetUtcOffset(60);
  Bmc->Faults.CompletionCodeFor[SelTimeKey(ipmi::CmdSetSelTime)] = 0xD5;
  SetMode(SEL_TIME_SYNC_RTC_TO_BMC);

  IpmiSyncSelTimeLib(0);

  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibSetSelTime Load Error"));
  EXPECT_EQ(RequestsOf(ipmi::CmdSetSelTime).size(), 1u) << "no retry";
  // 60 minutes is 0x003C, low byte first. The offset goes out although the BMC refused the time
  // just before it.
  EXPECT_EQ(RequestsOf(ipmi::CmdSetSelTimeUtcOffset), (std::vector<Bytes>{{0x3C, 0x00}}));
}

struct UtcOffsetCase {
  const char *Shows;
  // Bit 31 is the sign and bits 0 to 15 the size in minutes, so this is not a two's complement
  // number.
  uint32_t Setting;
  // Empty when the setting is out of range and no offset request may be sent.
  std::optional<Bytes> Sent;
};
void PrintTo(const UtcOffsetCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class SelTimeUtcOffset : public SelTimeSync, public ::testing::WithParamInterface<UtcOffsetCase> {};

TEST_P(SelTimeUtcOffset, SignAndMagnitudeBecomeASigned16BitOffset) {
  Platform().FixedAtBuild.PcdSendSelTimeUtcOffset = TRUE;
  SetUtcOffset(GetParam().Setting);
  SetMode(SEL_TIME_SYNC_RTC_TO_BMC);

  IpmiSyncSelTimeLib(0);

  const std::vector<Bytes> Sent = RequestsOf(ipmi::CmdSetSelTimeUtcOffset);
  if (GetParam().Sent) {
    EXPECT_EQ(Sent, std::vector<Bytes>{*GetParam().Sent});
    // Rebuilds the signed value from the two bytes: 0x20 and 0xFE give 0xFE20, which is -480.
    EXPECT_EQ(Bmc->SelUtcOffset, static_cast<int16_t>((*GetParam().Sent)[0] | (*GetParam().Sent)[1] << 8));
  } else {
    EXPECT_TRUE(Sent.empty());
    EXPECT_EQ(Bmc->SelUtcOffset, 0x07FF) << "left unspecified";
  }
  // A refused offset must not hold back the time itself, so one Set SEL Time is expected in all
  // rows.
  EXPECT_EQ(RequestsOf(ipmi::CmdSetSelTime).size(), 1u);
}

// 0x800001E0 is minus 0x01E0, so 480 minutes negated to 0xFE20. The limit is 1440 minutes either
// way. In 0xFFFFFE20 the sign bit is set and the low half is 0xFE20, a size of 65056, far beyond
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SelTimeUtcOffset,
    ::testing::Values(UtcOffsetCase{"minus 480 minutes", 0x800001E0u, Bytes{0x20, 0xFE}},
                      UtcOffsetCase{"plus 480 minutes", 0x000001E0u, Bytes{0xE0, 0x01}},
                      UtcOffsetCase{"minus zero", 0x80000000u, Bytes{0x00, 0x00}},
                      UtcOffsetCase{"plus 1440, the largest", 1440, Bytes{0xA0, 0x05}},
                      UtcOffsetCase{"minus 1440", 0x800005A0u, Bytes{0x60, 0xFA}},
                      UtcOffsetCase{"bits 16 to 30 are ignored", 0x7FFF003Cu, Bytes{0x3C, 0x00}},
                      UtcOffsetCase{"1441 is too far", 1441, std::nullopt},
                      UtcOffsetCase{"a two's complement setting is a huge magnitude", 0xFFFFFE20u, std::nullopt}),
    [](const auto &Info) { return std::to_string(Info.index); });

struct UnchangedCase {
  const char *Shows;
  void (*Arrange)(SimulatedBmc &, RtcModel &);
  // Tells a driver that asked and then declined from one that never asked. It is 1 in each row, so
  // the BMC is asked once even when the RTC is the side at fault.
  size_t GetSelTimeRequests;
};
void PrintTo(const UnchangedCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class SelTimeRtcUnchanged : public SelTimeSync, public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(SelTimeRtcUnchanged, ModeTwoLeavesTheRtcAlone) {
  Rtc->SetDateTime({2001, 2, 3, 4, 5, 6});
  Bmc->SetSelTime(1709251199);
  // Runs after both clocks are set, so a fault isn't overwritten by them, and before the snapshot,
  // so changes it makes to the RTC count as the starting state.
  GetParam().Arrange(*Bmc, *Rtc);
  const Bytes Before = TimeRegisters();
  SetMode(SEL_TIME_SYNC_BMC_TO_RTC);

  IpmiSyncSelTimeLib(0);

  // SetDateTime above leaves no entry in this log, so an empty log means the driver wrote nothing,
  // not even SET in register B.
  EXPECT_TRUE(Rtc->Writes.empty());
  EXPECT_EQ(TimeRegisters(), Before);
  EXPECT_EQ(RequestsOf(ipmi::CmdGetSelTime).size(), GetParam().GetSelTimeRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelTimeRtcUnchanged,
    ::testing::Values(
        UnchangedCase{"the BMC's clock is unspecified",
                      [](SimulatedBmc &B, RtcModel &) { B.SelTimeAnswer = 0xFFFFFFFFu; }, 1},
        UnchangedCase{"a non-zero completion code",
                      [](SimulatedBmc &B, RtcModel &) {
                        B.Faults.CompletionCodeFor[SelTimeKey(ipmi::CmdGetSelTime)] = 0xC1;
                      },
                      1},
        UnchangedCase{"no time bytes", [](SimulatedBmc &B, RtcModel &) { B.SelTimeAnswerLength = 0; }, 1},
        UnchangedCase{"three of four time bytes", [](SimulatedBmc &B, RtcModel &) { B.SelTimeAnswerLength = 3; },
                      1},
        UnchangedCase{"an answer longer than five bytes",
                      [](SimulatedBmc &B, RtcModel &) { B.Faults.ResponseLength = 7; }, 1},
        UnchangedCase{"the RTC's battery is lost", [](SimulatedBmc &, RtcModel &R) { R.Faults.BatteryLost = true; },
                      1},
        UnchangedCase{"the RTC never ends its update",
                      [](SimulatedBmc &, RtcModel &R) { R.Faults.StuckUpdateInProgress = true; }, 1}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(SelTimeSync, AShortAnswerIsADeviceErrorAndSaysSo) {
  Bmc->SetSelTime(1709251199);
  // The answer also carries a completion code, so 0 to 3 time bytes make answers of 1 to 4 bytes,
  // the lengths the printed line names.
  for (size_t TimeBytes = 0; TimeBytes < 4; TimeBytes++) {
    Bmc->SelTimeAnswerLength = TimeBytes;
    UINT8 Response[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(IpmiLibGetSelTime(Response, 0), EFI_DEVICE_ERROR) << TimeBytes;
    EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibGetSelTime answer of " + std::to_string(TimeBytes + 1) +
                        " bytes carries no time: Device Error"))
        << TimeBytes;
  }
  Bmc->SelTimeAnswerLength.reset();
  UINT8 Response[5] = {};
  ASSERT_EQ(IpmiLibGetSelTime(Response, 0), EFI_SUCCESS);
  // The full answer is the completion code followed by the count, low byte first.
  EXPECT_EQ(Bytes(Response, Response + 5), (Bytes{0x00, 0x7F, 0x1A, 0xE1, 0x65}));
  EXPECT_EQ(IpmiLibGetSelTime(nullptr, 0), EFI_INVALID_PARAMETER);
}

TEST_F(SelTimeSync, OtherModesDoNothing) {
  // Values on both sides of modes one and two, including the largest a byte holds.
  for (uint8_t Mode : {0, 3, 0xFF}) {
    SetMode(Mode);
    IpmiSyncSelTimeLib(0);
  }
  EXPECT_TRUE(Bmc->Requests.empty());
  // Even a read of the RTC would count, so this proves the mode is checked before either clock is
  // touched.
  EXPECT_EQ(RtcPortAccesses, 0u);
}

TEST_F(SelTimeSync, ANonZeroRouteGoesThroughSlotTen) {
  // Slot 10 is not bound to a HECI route here: it answers EFI_UNSUPPORTED.
  SetMode(SEL_TIME_SYNC_RTC_TO_BMC);
  IpmiSyncSelTimeLib(1);
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibSetSelTime Unsupported"));
  SetMode(SEL_TIME_SYNC_BMC_TO_RTC);
  IpmiSyncSelTimeLib(7);
  // The BMC sits behind KCS, so an empty log shows that a non-zero route doesn't fall back to that
  // interface.
  EXPECT_TRUE(Bmc->Requests.empty());
  EXPECT_TRUE(Rtc->Writes.empty());
}

}  // namespace
}  // namespace host
