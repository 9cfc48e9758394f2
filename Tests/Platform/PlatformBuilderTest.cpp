// What the platform builder makes of the description's settings for the RTC, the
// clock, the HECI protocol, the SMBus host controller and the BMCs: each is seen on the
// built platform the way the driver would meet it, with no step after the build.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Protocol/SmbusHc.h"
#include "Simulator/Calendar.h"
#include "Simulator/PlatformDescription.h"
#include "Support/RowName.h"

namespace host {
namespace {

// A CMOS byte as the driver reads it: the index through port 0x70, the byte at 0x71.
uint8_t Cmos(BuiltPlatform &P, uint8_t Index) {
  // The index write has to come first, because the read at 0x71 does not say which byte it wants.
  P.Platform.Ports.Write(0x70, 1, Index);
  return static_cast<uint8_t>(P.Platform.Ports.Read(0x71, 1));
}

// The answer data (completion code first) of one request to BMC 0 through its front.
std::vector<uint8_t> Ask(BuiltPlatform &P, uint8_t NetFn, uint8_t Command) {
  IpmiMessage Request;
  Request.NetFn = NetFn;
  Request.Command = Command;
  // The request is handed over as a whole message, not byte by byte through the port bus, so the
  // checks see the BMC's answer and not the transport.
  return P.Fronts.at(0)->Port("KCS", 0).Handle(Request).Data;
}

// Whether the SMBus host controller completes a quick read at the SSIF address.
EFI_STATUS QuickRead(BuiltPlatform &P) {
  EFI_SMBUS_DEVICE_ADDRESS Address{};
  Address.SmbusDeviceAddress = 0x12;
  // A quick read carries no data, so the length is zero and the buffer null; the status is the
  // whole result.
  UINTN Length = 0;
  return P.Smbus.Execute(Address, 0, EfiSmbusQuickRead, FALSE, &Length, nullptr);
}

// The time is picked so that the storage modes differ visibly: hour 15 needs the PM bit in 12-hour
// mode, and year 31 is 0x1F in binary but 0x31 in BCD.
constexpr RtcDateTime kAfternoon = {2031, 3, 4, 15, 6, 7};

// One row of the table: Describe edits a default description before the build, Check looks at the
// platform after it, and Shows labels the row.
struct BuilderCase {
  const char *Shows;
  std::function<void(PlatformDescription &)> Describe;
  std::function<void(BuiltPlatform &)> Check;
};

class BuiltFromTheDescription : public testing::TestWithParam<BuilderCase> {};

TEST_P(BuiltFromTheDescription, AppliesTheSetting) {
  // The rows start from a default description, not the fixture's, so a row's result depends on the
  // defaults and its own Describe alone.
  PlatformDescription D;
  GetParam().Describe(D);
  // The description must be complete by now, because the constructor turns it into devices. Check
  // gets only the finished platform, so a setting that needed a further step would fail its row.
  BuiltPlatform P(D);
  GetParam().Check(P);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltFromTheDescription,
    testing::Values(
        BuilderCase{"RtcModesDecideHowTheTimeIsStored",
                    [](PlatformDescription &D) {
                      D.RtcTime = kAfternoon;
                      D.RtcBinary = true;
                      D.Rtc24Hour = false;
                    },
                    [](BuiltPlatform &P) {
                      // Register 0x0B holds the modes: bit 2 set means binary, bit 1 set means
                      // 24-hour. The mask 0x06 leaves out the other bits.
                      EXPECT_EQ(Cmos(P, 0x0B) & 0x06, 0x04) << "binary, 12-hour";
                      // Hour 15 becomes 3 with bit 7 added for PM: 0x03 | 0x80 = 0x83.
                      EXPECT_EQ(Cmos(P, 0x04), 0x83) << "3 pm in binary with the PM bit";
                      // Decimal 31 is the byte 0x1F; a BCD clock would return 0x31, which is 49.
                      EXPECT_EQ(Cmos(P, 0x09), 31);
                    }},
        BuilderCase{"DefaultModesAreBcdAnd24Hours", [](PlatformDescription &D) { D.RtcTime = kAfternoon; },
                    [](BuiltPlatform &P) {
                      // The same two bits the other way round: 24-hour set, binary clear.
                      EXPECT_EQ(Cmos(P, 0x0B) & 0x06, 0x02);
                      EXPECT_EQ(Cmos(P, 0x04), 0x15);
                    }},
        BuilderCase{"RawCmosBytesStandOverTheTime",
                    [](PlatformDescription &D) {
                      D.RtcTime = kAfternoon;
                      // Byte 0x00 also holds the seconds of the described time, so the raw value
                      // has to win over it there; 0x9A is no BCD number because its low digit is
                      // above 9.
                      D.CmosBytes = {{0x00, 0x9A}, {0x32, 0x19}, {0x7F, 0x5A}};
                    },
                    [](BuiltPlatform &P) {
                      EXPECT_EQ(Cmos(P, 0x00), 0x9A) << "invalid BCD kept";
                      EXPECT_EQ(Cmos(P, 0x32), 0x19);
                      EXPECT_EQ(Cmos(P, 0x7F), 0x5A);
                      // Byte 0x02 holds the minutes, 6 in kAfternoon, which read the same in BCD
                      // and binary.
                      EXPECT_EQ(Cmos(P, 0x02), 0x06) << "the bytes not given keep the time";
                    }},
        BuilderCase{"HostTimeWhenNoTimeIsGiven", [](PlatformDescription &D) { D.RtcHostTime = true; },
                    [](BuiltPlatform &P) {
                      const std::optional<RtcDateTime> Time = P.Rtc.DateTime();
                      ASSERT_TRUE(Time.has_value());
                      // The host time is taken after the RTC was built from it, so the difference
                      // should not be negative. The signed casts let a clock that runs ahead show
                      // as a negative number, and up to 2 seconds are allowed for the build and a
                      // change of second.
                      const int64_t Apart = (int64_t)EpochSeconds(HostTimeNow()) - (int64_t)EpochSeconds(*Time);
                      EXPECT_GE(Apart, 0);
                      EXPECT_LE(Apart, 2);
                    }},
        BuilderCase{"RtcFaultLosesTheBattery", [](PlatformDescription &D) { D.RtcFault.BatteryLost = true; },
                    [](BuiltPlatform &P) { EXPECT_EQ(Cmos(P, 0x0D) & 0x80, 0) << "VRT clear"; }},
        BuilderCase{"ScheduledRtcFaultHitsOnlyTheReadsItNames",
                    [](PlatformDescription &D) {
                      ScheduledFaults<RtcFaults> Lost;
                      Lost.Set.BatteryLost = true;
                      // A count of 1 lets the fault hit one matching read and then stop.
                      Lost.Schedule.Count = 1;
                      D.RtcScheduled = {Lost};
                    },
                    [](BuiltPlatform &P) {
                      // This read uses up the fault, so the order of the two checks matters, and a
                      // further read of 0x0D before them would break the row.
                      EXPECT_EQ(Cmos(P, 0x0D) & 0x80, 0) << "the first read";
                      EXPECT_EQ(Cmos(P, 0x0D) & 0x80, 0x80) << "the second";
                      // The log holds the faults that fired, not the reads made, so two reads
                      // leave one entry. The number in its name is the position in RtcScheduled.
                      ASSERT_EQ(P.Faults.Fired().size(), 1u);
                      EXPECT_EQ(P.Faults.Fired()[0].Fault, "rtc.fault[0]");
                    }},
        BuilderCase{"ClockWarpsWhenDescribed", [](PlatformDescription &D) { D.Warp = true; },
                    [](BuiltPlatform &P) { EXPECT_TRUE(P.Platform.Clock.WarpEnabled); }},
        BuilderCase{"ClockDoesNotWarpWithOnlySimulatedBmcs", [](PlatformDescription &) {},
                    [](BuiltPlatform &P) { EXPECT_FALSE(P.Platform.Clock.WarpEnabled); }},
        BuilderCase{"HeciFaultFailsTheCall",
                    [](PlatformDescription &D) {
                      // The protocol has to be there at load, since the row never boots the
                      // platform and would find P.Heci null otherwise.
                      D.Heci = ProtocolArrival::AtLoad;
                      D.HeciFault.Status = EFI_DEVICE_ERROR;
                    },
                    [](BuiltPlatform &P) {
                      ASSERT_NE(P.Heci, nullptr);
                      uint8_t Request[2] = {0x18, 0x01};
                      uint8_t Response[32];
                      uint8_t Length = sizeof(Response);
                      // The call goes through the protocol's function pointer, as the driver would
                      // make it, with the protocol itself as first argument.
                      EXPECT_EQ(P.Heci->Protocol()->SendIpmiRequest(P.Heci->Protocol(), Request, 2, Response, &Length, 0),
                                EFI_DEVICE_ERROR);
                    }},
        BuilderCase{"ScheduledHeciFaultIsWired",
                    [](PlatformDescription &D) {
                      D.Heci = ProtocolArrival::AtLoad;
                      ScheduledFaults<HeciFaults> Timeout;
                      Timeout.Set.Status = EFI_TIMEOUT;
                      // Calls are counted from 1, so the first succeeds and the second is the
                      // first to time out.
                      Timeout.Schedule.From = 2;
                      D.HeciScheduled = {Timeout};
                    },
                    [](BuiltPlatform &P) {
                      const uint8_t Request[2] = {0x18, 0x01};
                      uint8_t Response[32];
                      for (EFI_STATUS Expected : {EFI_SUCCESS, EFI_TIMEOUT}) {
                        // Length is passed by address and may be changed by the call, so each turn
                        // sets it back to the full buffer size.
                        uint8_t Length = sizeof(Response);
                        EXPECT_EQ(P.Heci->SendIpmiRequest(Request, 2, Response, &Length, 0), Expected);
                      }
                      ASSERT_EQ(P.Faults.Fired().size(), 1u);
                      EXPECT_EQ(P.Faults.Fired()[0].Fault, "heci.fault[0]");
                    }},
        BuilderCase{"SmbusRuleFailsTheTransactionsItCounts",
                    [](PlatformDescription &D) {
                      // A target answers at the address QuickRead uses, so a failure can only come
                      // from the rule and not from an empty bus.
                      D.Interfaces = {SsifAt(0x12)};
                      SmbusFaultRule Nack;
                      // The rule fails one transaction, so the second quick read gets through to
                      // the target.
                      Nack.Count = 1;
                      D.SmbusFaults = {Nack};
                    },
                    [](BuiltPlatform &P) {
                      EXPECT_EQ(QuickRead(P), EFI_DEVICE_ERROR);
                      EXPECT_EQ(QuickRead(P), EFI_SUCCESS);
                    }},
        BuilderCase{"ScheduledSmbusRuleWaitsForItsWindow",
                    [](PlatformDescription &D) {
                      D.Interfaces = {SsifAt(0x12)};
                      SmbusFaultRule Late;
                      // When is optional and needs a schedule in it before a member can be set
                      // through the arrow.
                      Late.When = FaultSchedule{};
                      Late.When->FromNs = 1000000000ULL;
                      D.SmbusFaults = {Late};
                    },
                    [](BuiltPlatform &P) {
                      EXPECT_EQ(QuickRead(P), EFI_SUCCESS);
                      // The window opens at 1000000000 ns, one second. Advancing by that whole
                      // amount reaches it however little time the first read took.
                      P.Platform.Clock.Advance(1000000000ULL);
                      EXPECT_EQ(QuickRead(P), EFI_DEVICE_ERROR);
                      // The read before the window leaves no entry, so the log holds just the
                      // failed one.
                      ASSERT_EQ(P.Faults.Fired().size(), 1u);
                      EXPECT_EQ(P.Faults.Fired()[0].Fault, "smbus.fault[0]");
                    }},
        BuilderCase{"BmcHoldsItsPowerState", [](PlatformDescription &D) { D.Bmcs[0].SystemPowerState = 0x05; },
                    [](BuiltPlatform &P) {
                      const std::vector<uint8_t> Answer = Ask(P, ipmi::NetFnApp, ipmi::CmdGetAcpiPowerState);
                      // The size is checked first because the next lines index the completion code
                      // and the state byte after it.
                      ASSERT_GE(Answer.size(), 2u);
                      EXPECT_EQ(Answer[0], ipmi::CcSuccess);
                      EXPECT_EQ(Answer[1], 0x05);
                    }},
        BuilderCase{"BmcAnswersItsSelTimeAnswer", [](PlatformDescription &D) { D.Bmcs[0].SelTimeAnswer = 0xFFFFFFFF; },
                    [](BuiltPlatform &P) {
                      // The 32-bit time follows the completion code as four bytes, so the whole
                      // answer is five bytes long.
                      EXPECT_EQ(Ask(P, ipmi::NetFnStorage, ipmi::CmdGetSelTime),
                                (std::vector<uint8_t>{ipmi::CcSuccess, 0xFF, 0xFF, 0xFF, 0xFF}));
                    }}),
    RowName);

// The SMBus driver present at load is uninstalled after the entry and another one,
// over the same bus, installed in its place: the old protocol reaches nothing, the new
// one the same controller and targets.
TEST(PlatformBuilder, AReplacedSmbusControllerIsAnotherProtocolOverTheSameBus) {
  PlatformDescription D;
  D.Interfaces = {SsifAt(0x12)};
  D.SmbusController = ProtocolArrival::Replaced;
  BuiltPlatform P(D);
  void *AtLoad = nullptr;
  // Locating the protocol before Boot keeps the pointer of the first instance, which can no longer
  // be looked up once it is replaced.
  ASSERT_EQ(P.Platform.Services.SmmProtocols.Locate(gEfiSmbusHcProtocolGuid, &AtLoad), EFI_SUCCESS);
  P.Boot();  // no hand-over entries: the entry fails, the arrival goes on
  void *Replacement = nullptr;
  ASSERT_EQ(P.Platform.Services.SmmProtocols.Locate(gEfiSmbusHcProtocolGuid, &Replacement), EFI_SUCCESS);
  // If both pointers were the same, the checks below would compare one driver with itself, so the
  // test stops here.
  ASSERT_NE(Replacement, AtLoad);

  // Transactions made up to now are dropped, so the log counts below belong to the two calls that
  // follow.
  P.Smbus.ClearLog();
  EFI_SMBUS_DEVICE_ADDRESS Address{};
  Address.SmbusDeviceAddress = 0x12;
  UINTN Length = 0;
  auto *Old = static_cast<EFI_SMBUS_HC_PROTOCOL *>(AtLoad);
  auto *New = static_cast<EFI_SMBUS_HC_PROTOCOL *>(Replacement);
  // The old protocol can still be called through a pointer kept from before; it answers with an
  // error instead of passing the request on.
  EXPECT_EQ(Old->Execute(Old, Address, 0, EfiSmbusQuickRead, FALSE, &Length, nullptr), EFI_DEVICE_ERROR);
  EXPECT_TRUE(P.Smbus.Log().empty()) << "a gone driver reaches no bus";
  EXPECT_EQ(New->Execute(New, Address, 0, EfiSmbusQuickRead, FALSE, &Length, nullptr), EFI_SUCCESS);
  EXPECT_EQ(P.Smbus.Log().size(), 1u);
}

}  // namespace
}  // namespace host
