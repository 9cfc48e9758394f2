// End-to-end boots: the driver loaded as the SMM core loads it, on platforms built from
// a few lines of description. Each test checks what a platform engineer looks at after
// a boot: the entry's status, the published protocol and its slots, the variable byte
// for byte, the POST error maps, the RTC and SEL clocks and the debug lines in order.
#include <gtest/gtest.h>

#include <chrono>

#include "BootSupport.h"

namespace host {
namespace {

// A BMC with an identity that shows every decoded field (firmware 5.42, IPMI 2.0,
// auxiliary revision A1 B2 C3 D4).
const std::vector<uint8_t> kDeviceId = {0x20, 0x81, 0x85, 0x42, 0x02, 0xBF, 0x57, 0x01,
                                        0x00, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4};
// The RTC reading that OneBmc platforms start with. Tests that copy the RTC to the SEL clock
// convert it with EpochSeconds and use the result as the earliest SEL time they accept.
const RtcDateTime kRtcTime = {2026, 12, 22, 10, 30, 15};

// Model is the simulated hardware that answers and Entry is the candidate handed to the driver.
// Nothing here ties the two together, so a caller that wants a working boot must give both the
// same type and address, as in KcsAt(0xCA2) with a KCS candidate at 0xCA2. Callers add sync modes
// or faults to the returned description before they build a platform from it.
PlatformDescription OneBmc(InterfaceModelDescription Model, IPMI_INTERFACE_ENTRY Entry) {
  PlatformDescription D;
  D.Bmcs[0].DeviceId = kDeviceId;
  D.Interfaces = {Model};
  D.HandOver.Entries = {Entry};
  D.RtcTime = kRtcTime;
  return D;
}

// The expected values are the decoded form of kDeviceId. The version byte 0x02 comes back with its
// digits swapped as 0x20, firmware byte 0x85 loses its top bit and gives major revision 0x05, 0x42
// is kept as the minor revision, and the last four bytes become the auxiliary revision. Changing
// kDeviceId means changing these values too.
void ExpectIdentified(IPMI_INTERFACE_PROTOCOL *This) {
  EXPECT_EQ(This->GetIpmiVersion(This), 0x20);
  EXPECT_EQ(This->GetBmcIdentified(This), 1u);
  IPMI_BMC_INFO *Info = This->GetBmcInfo(This);
  EXPECT_EQ(Info->Valid, 1);
  EXPECT_EQ(Info->FirmwareMajorRevision, 0x05);
  EXPECT_EQ(Info->FirmwareMinorRevision, 0x42);
  EXPECT_EQ(std::vector<uint8_t>(Info->AuxFirmwareRevision, Info->AuxFirmwareRevision + 4),
            (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

// The published protocol's transport slots and a request through slot 0.
void ExpectPublished(BuiltPlatform &P, uint32_t Type, const char *Name, uint16_t Base, uint16_t Offset) {
  // An ASSERT in a void helper returns from the helper alone, so when no protocol was published
  // the remaining checks here are skipped but the calling test still carries on after the call.
  IPMI_INTERFACE_PROTOCOL *This = P.Protocol();
  ASSERT_NE(This, nullptr);
  EXPECT_EQ(This->GetIpmiInterfaceType(This), Type);
  EXPECT_EQ(SlotName(This, This->GetIpmiInterfaceName), Name);
  EXPECT_EQ(This->GetIpmiBaseAddress(This), Base);
  EXPECT_EQ(This->GetIpmiAddressOffset(This), Offset);
  ExpectIdentified(This);
  EXPECT_EQ(SlotName(This, This->GetHeciInterfaceName), "HECI");
  // A NULL This answers zero and NULL, never a record found from address 0.
  EXPECT_EQ(This->GetIpmiBaseAddress(nullptr), 0);
  EXPECT_EQ(This->GetIpmiInterfaceAttribute(nullptr), 0u);
  EXPECT_EQ(This->GetIpmiVersion(nullptr), 0);
  EXPECT_EQ(This->GetBmcInfo(nullptr), nullptr);
  EXPECT_EQ(This->GetIpmiAddressOffset(nullptr), 0);
  EXPECT_EQ(This->GetBmcIdentified(nullptr), 0u);
  EXPECT_EQ(This->GetHandOffValue(nullptr), 0u);
  EXPECT_EQ(This->GetHeciRoute(nullptr), 0);
  EXPECT_EQ(This->GetHandOffBlock(nullptr), nullptr);

  // 0x0118 is Get Device ID: command 0x01 in the high byte and network function 0x06, shifted left
  // by two, in the low byte. The reply is one completion code followed by the 15 identity bytes,
  // which fills the 16 byte buffer exactly and is why the comparison starts at Reply + 1. The BMC
  // logs this request, so a test that counts requests must include it.
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  ASSERT_EQ(This->ExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Reply + 1, Reply + Size), kDeviceId);
  // Size is the buffer's capacity going in and the reply's length coming out, so it is set again
  // before the next call. The HECI slot must refuse the request here, which limits this helper to
  // platforms where no HECI protocol is bound.
  Size = sizeof(Reply);
  EXPECT_EQ(This->HeciExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_UNSUPPORTED);
}

TEST(EntryBoot, OneKcsBmcAndTheSelClockFollowsTheRtc) {
  // Sync mode 1 copies the RTC to the SEL clock; the BT test uses mode 2 for the opposite
  // direction.
  PlatformDescription D = OneBmc(KcsAt(0xCA2), SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1));
  D.SelTimeSyncMode = 1;
  D.Variable.Byte0 = 0x5A;  // not interpreted: must come back as it was
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  // The whole step list is compared, so this also shows that the constructors ran ahead of the
  // entry point and that no destructor ran afterwards. An image that stays loaded must end its
  // list with the entry.
  EXPECT_EQ(P.Loader.Steps(), (std::vector<std::string>{"DebugReportConstructor", "TscTimerLibConstructor",
                                                        "DxeVariableLibConstructor", "IpmiInterfaceSmmEntryPoint"}));
  ExpectPublished(P, IPMI_INTERFACE_TYPE_KCS, "KCS", 0xCA2, 1);
  EXPECT_FALSE(P.ReadyMarkerInstalled());  // no HECI route in this build
  // VariableAfter starts from the stored image and changes just the selected SMM interface (index
  // 0) and the status of entry 0. A driver that touched another byte, such as the 0x5A above,
  // would fail this comparison.
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));
  EXPECT_EQ(PostErrorMap(P), 0u);
  EXPECT_FALSE(PostErrorUpdated(P));
  EXPECT_EQ(P.HobData()->BmcStatus, 0);

  // The after-initialisation actions reached the BMC through the record being brought up.
  uint32_t Expected = EpochSeconds(kRtcTime);
  // The SEL clock can move on between the driver setting it and this check, so one second of slack
  // is allowed above the RTC value. A result below it would mean the time was not copied.
  EXPECT_GE(P.Bmcs[0]->SelTimeNow(), Expected);
  EXPECT_LE(P.Bmcs[0]->SelTimeNow(), Expected + 1);
  EXPECT_TRUE(P.Rtc.Writes.empty());  // the RTC is only read in this direction

  // This is an equality check, unlike the LinesInOrder checks in the other tests: an added,
  // missing or moved line under one of the BringUpLines tags fails it. It fixes the full sequence
  // of a good boot: warm-up settings, SIO step, binding the interface, ready pad, identification,
  // writing the variable, and then the clock actions.
  EXPECT_EQ(BringUpLines(P),
            (std::vector<std::string>{
                "[IpmiInterfaceCommon] MultiInterfaceNumber 1 InSmm 1",
                "[IpmiMultiInterfaceLib] BaseAddress ca2 BaseAddressoffset 1 InterfaceType 1",
                "[IpmiInterfaceCommon] InitIpmiInterface InterfaceStatus 0 InterfaceWarmupTime 180",
                "[IpmiInterfaceCommon] InterfaceWarmupTime 180 .",
                "[IpmiInterfaceCommon] OemIpmiProgramSio Unsupported.",
                "[IpmiInterfaceCommon] IPMI Program SIO Unsupported.",
                "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 1 BaseAddress ca2 AddressOffset 1",
                "[IpmiInterfaceCommon] Ipmi read GPIO 1010015 data 0",
                "[IpmiInterfaceCommon] GetBmcInfoDxeSmm Success",
                "[IpmiInterfaceCommon] IpmiVersion 20 SpecificationVersion 02",
                "[IpmiInterfaceCommon] IpmiDetectInterface Success",
                "[IpmiInterfaceCommon] CommonSetVariable",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Year: 2026",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Month: 12",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Day: 22",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Hour: 10",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Minute: 30",
                "[IpmiSyncSelTimeLib] GetTimeFromCmos Second: 15",
                "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success",
                "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success",
            }));
}

TEST(EntryBoot, BtBmcAndTheRtcFollowsTheSelClock) {
  PlatformDescription D = OneBmc(BtAt(0xE4), SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0));
  // This date differs from kRtcTime in every field, so the RTC can match it below only if the
  // driver really wrote the SEL time into it.
  const RtcDateTime SelDate = {2031, 3, 4, 5, 6, 7};
  D.Bmcs[0].SelTime = EpochSeconds(SelDate);
  D.SelTimeSyncMode = 2;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectPublished(P, IPMI_INTERFACE_TYPE_BT, "BT", 0xE4, 0);
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));
  EXPECT_EQ(PostErrorMap(P), 0u);
  // The simulated RTC returns an optional date, so its presence is asserted before the fields are
  // read through it.
  std::optional<RtcDateTime> Rtc = P.Rtc.DateTime();
  ASSERT_TRUE(Rtc.has_value());
  EXPECT_EQ(Rtc->Year, 2031);
  EXPECT_EQ(Rtc->Month, 3);
  EXPECT_EQ(Rtc->Day, 4);
  EXPECT_EQ(Rtc->Hour, 5);
  EXPECT_EQ(Rtc->Minute, 6);
  EXPECT_LE(Rtc->Second - 7, 1);
  EXPECT_FALSE(P.Rtc.Writes.empty());
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 3 "
                                             "BaseAddress e4 AddressOffset 0",
                                             "[IpmiInterfaceCommon] GetBmcInfoDxeSmm Success",
                                             "[IpmiInterfaceCommon] IpmiDetectInterface Success",
                                             "[IpmiInterfaceCommon] CommonSetVariable",
                                             "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
}

TEST(EntryBoot, SmicBmc) {
  // The sync mode is left at its default here, which makes this boot the counterpart of the two
  // clock tests: the BMC must see no storage request and the RTC no write.
  PlatformDescription D = OneBmc(SmicAt(0xCA9), SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0));
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectPublished(P, IPMI_INTERFACE_TYPE_SMIC, "SMIC", 0xCA9, 0);
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));
  EXPECT_EQ(PostErrorMap(P), 0u);
  // Sync mode 0: no SEL clock request at all.
  for (const IpmiMessage &M : P.Bmcs[0]->Requests) {
    EXPECT_NE(M.NetFn, 0x0A) << "storage request " << int(M.Command);
  }
  EXPECT_TRUE(P.Rtc.Writes.empty());
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 2 "
                                             "BaseAddress ca9 AddressOffset 0",
                                             "[IpmiInterfaceCommon] IpmiDetectInterface Success",
                                             "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
}

TEST(EntryBoot, SsifBmcOverTheSmbusController) {
  // The address 0x12 belongs to the simulated device alone. The candidate carries base 0 and
  // offset 0, because SSIF is reached over the SMBus and not through I/O ports, and the published
  // slots must report those zeros.
  PlatformDescription D = OneBmc(SsifAt(0x12), SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0));
  D.SelTimeSyncMode = 1;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectPublished(P, IPMI_INTERFACE_TYPE_SSIF, "SSIF", 0, 0);
  // The record must hold the very protocol instance of the simulated controller, and the
  // controller's log must not be empty. Together they show that the identification went over the
  // SMBus.
  EXPECT_EQ(P.Record()->SmbusProtocol, P.Smbus.Protocol());
  EXPECT_GT(P.Smbus.Log().size(), 0u);
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));
  EXPECT_EQ(PostErrorMap(P), 0u);
  EXPECT_GE(P.Bmcs[0]->SelTimeNow(), EpochSeconds(kRtcTime));
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 4 "
                                             "BaseAddress 0 AddressOffset 0",
                                             "[IpmiInterfaceCommon] IpmiDetectInterface Success",
                                             "[IpmiInterfaceCommon] CommonSetVariable",
                                             "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success",
                                             "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
}

TEST(EntryBoot, DeadFirstCandidateThenTheBackupByPriority) {
  // Entry 0: a KCS candidate where nothing answers (the ports read all ones); entries
  // 1 and 2 are SMM backups only, priorities 2 and 1: the BT at 0xE4 (priority 1)
  // comes up, the second backup is never tried.
  PlatformDescription D;
  // Only a BT interface exists, so the first candidate at 0xCA2 has nothing behind it and must use
  // up its full warm-up time before the backups are considered.
  D.Bmcs[0].DeviceId = kDeviceId;
  D.Interfaces = {BtAt(0xE4)};
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1),
                        SmmBackup(IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0, 2),
                        SmmBackup(IPMI_INTERFACE_TYPE_BT, 0xE4, 0, 1)};
  // At 200,000 ns an access, 5 virtual seconds pass after 25,000 port accesses, so 36 tries stay
  // below a million accesses.
  D.PortAccessCostNs = 200000;  // coarse polls: 36 dead tries of 5 s cost little real time
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectPublished(P, IPMI_INTERFACE_TYPE_BT, "BT", 0xE4, 0);
  // mCurrentInterface ends on the backup that came up; the dead entry is marked.
  EXPECT_EQ(P.VariableBytes(),
            VariableAfter(D, 2, {{0, IPMI_INTERFACE_STATUS_NOT_READY}, {2, IPMI_INTERFACE_STATUS_USABLE}}));
  // A backup that comes up does not clear the first candidate's failure. The POST error bit stays
  // set and the HOB keeps the not ready status, although the boot succeeds and a protocol is
  // published.
  EXPECT_EQ(PostErrorMap(P), kBmcNoResponseBit);
  EXPECT_TRUE(PostErrorUpdated(P));
  EXPECT_EQ(P.HobData()->BmcStatus, IPMI_INTERFACE_STATUS_NOT_READY);
  EXPECT_GE(P.Platform.Clock.NowNs(), 180ull * 1000000000ull);

  std::vector<std::string> Lines = BringUpLines(P);
  // One waiting line is printed for each 5 second step, so 180 seconds of warm-up give 180 / 5 =
  // 36 lines. The last of them must read 180 sec, as checked below.
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfacePei] Waiting time"), 36u);
  EXPECT_TRUE(LinesInOrder(Lines, {"[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 1 BaseAddress ca2 "
                                   "AddressOffset 1",
                                   "[IpmiInterfacePei] Waiting time 180 sec, IPMI warm up time 180 sec",
                                   "[IpmiInterfaceCommon] IpmiDetectInterface Not Ready",
                                   "[IpmiInterfaceCommon] IpmiGetBackupInterfaceList Success number 2",
                                   "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 3 BaseAddress e4 "
                                   "AddressOffset 0",
                                   "[IpmiInterfaceCommon] GetBmcInfoDxeSmm Success",
                                   "[IpmiInterfaceCommon] CommonSetVariable",
                                   "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
  // Type 2 is the SMIC backup. A binding line for it would mean the driver ignored the priorities
  // or went on after the BT interface had come up.
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 2"), 0u);
}

TEST(EntryBoot, ReusesTheInterfaceOfThePreMemoryPhase) {
  // The pre-memory phase brought entry 1 up and shares it with SMM (share code 3).
  PlatformDescription D;
  // The hardware is KCS only, while entry 0 names a BT interface that does not exist. The boot can
  // succeed without a warm-up wait only if the driver goes straight to entry 1, the one
  // PeiInterface points at.
  D.Bmcs[0].DeviceId = kDeviceId;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0),
                        InterfaceEntry(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1, 0x03, 0, 0x01, 1)};
  D.Variable.PeiInterface = 1;
  // Both actions are switched on so that their absence below means something: the driver must skip
  // them because the interface is reused, not because they were disabled.
  D.SelTimeSyncMode = 1;
  D.SetAcpiPowerState = 1;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectPublished(P, IPMI_INTERFACE_TYPE_KCS, "KCS", 0xCA2, 1);
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 1, {{1, IPMI_INTERFACE_STATUS_USABLE}}));
  // One Get Device ID at bring-up (plus the one ExpectPublished sent); no actions.
  ASSERT_EQ(P.Bmcs[0]->Requests.size(), 2u);
  EXPECT_EQ(P.Bmcs[0]->Requests[0].Command, 0x01);
  // The value left in place when no power state is sent. Boots that do run the action end at 0x00,
  // as ExpectActionsOverKcs checks.
  EXPECT_EQ(P.Bmcs[0]->SystemPowerState, 0x2A);
  EXPECT_EQ(PostErrorMap(P), 0u);
  EXPECT_TRUE(P.Rtc.Writes.empty());
  std::vector<std::string> Lines = BringUpLines(P);
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] InterfaceWarmupTime"), 0u);
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] Ipmi read GPIO"), 0u);
  EXPECT_EQ(CountLines(Lines, "[IpmiSyncSelTimeLib]"), 0u);
  // LinesInOrder compares whole lines, so the blank at the end of the first expected line is part
  // of the match and must stay.
  EXPECT_TRUE(LinesInOrder(Lines, {"[IpmiInterfaceCommon] Ipmi Interface keep setting ",
                                   "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type 1 BaseAddress ca2 "
                                   "AddressOffset 1",
                                   "[IpmiInterfaceCommon] KeepInterface GetBmcInfoDxeSmm Success",
                                   "[IpmiInterfaceCommon] CommonSetVariable",
                                   "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
}

TEST(EntryBoot, BmcNotReadyWithinTheWarmup) {
  PlatformDescription D = OneBmc(KcsAt(0xCA2), SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1));
  D.Bmcs[0].NeverStarted = true;
  // Coarse counter reads and pauses: 180 one-second delays stay cheap in real time.
  D.TscReadCostNs = 100000;
  D.PauseCostNs = 1000000;
  BuiltPlatform P(D);

  // Two clocks are in play. steady_clock measures what the test costs in real time, while the
  // platform's own clock must show at least the 180 second warm-up. The real limit of 10 seconds
  // below guards the coarse read and pause costs set above.
  auto Start = std::chrono::steady_clock::now();
  EFI_STATUS Status = P.Boot();
  double RealSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

  // The entry reports EFI_UNSUPPORTED although the debug line says Not Ready. The error status
  // makes the loader unload the image, which is why a destructor is the last step and no protocol
  // can be found.
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_TRUE(P.Loader.Unloaded());
  EXPECT_EQ(P.Loader.Steps().back(), "DxeVariableLibDestructor");
  EXPECT_EQ(P.Protocol(), nullptr);
  // The failure is still written to the variable: index 0 remains selected and its entry is marked
  // not ready.
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_NOT_READY}}));
  EXPECT_EQ(PostErrorMap(P), kBmcNoResponseBit);
  EXPECT_TRUE(PostErrorUpdated(P));
  EXPECT_EQ(P.HobData()->BmcStatus, IPMI_INTERFACE_STATUS_NOT_READY);
  EXPECT_TRUE(P.Bmcs[0]->Requests.empty());  // the pad never said ready: no actions either
  EXPECT_TRUE(P.Rtc.Writes.empty());
  // The record went back to the pool; the variable buffer stays.
  size_t Records = 0, VariableBuffers = 0;
  // Blocks are recognised by their size alone, so these counts hold as long as no other SMM
  // allocation has the size of the record or of the variable image.
  for (const auto &[Address, Block] : P.Platform.Services.SmmBlocks()) {
    Records += Block.Size == sizeof(IPMI_INTERFACE_PRIVATE) ? 1 : 0;
    VariableBuffers += Block.Size == VariableImage(D).size() ? 1 : 0;
  }
  EXPECT_EQ(Records, 0u);
  EXPECT_EQ(VariableBuffers, 1u);

  EXPECT_GE(P.Platform.Clock.NowNs(), 180ull * 1000000000ull);
  EXPECT_LT(RealSeconds, 10.0);
  RecordProperty("RealSecondsFor180VirtualSeconds", std::to_string(RealSeconds));

  std::vector<std::string> Lines = BringUpLines(P);
  // The pad is polled once a second, giving 180 lines numbered 0 to 179. The later waiting line
  // reads 185, one 5 second step beyond the warm-up time, and the backup search then finds nothing
  // because the single entry is the candidate itself.
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] BMC GPIO not ready"), 180u);
  EXPECT_TRUE(LinesInOrder(
      Lines, {"[IpmiInterfaceCommon] BMC GPIO not ready Waiting time 0 sec, IPMI warm up time 180 sec",
              "[IpmiInterfaceCommon] BMC GPIO not ready Waiting time 179 sec, IPMI warm up time 180 sec",
              "[IpmiInterfacePei] Waiting time 185 sec, IPMI warm up time 180 sec",
              "[IpmiInterfaceCommon] IpmiDetectInterface Not Ready",
              "[IpmiInterfaceCommon] IpmiGetBackupInterfaceList Not Found number 0",
              "[IpmiInterfaceCommon] CommonSetVariable",
              "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Not Ready"}));
}

// A KCS platform that also asks for the HECI route. Both the build option and the HeciRoute value
// in the HOB are needed for the route, and the argument decides when the HECI protocol appears.
// The clock and power state actions are switched on so that tests can see which path they take.
PlatformDescription HeciPlatform(ProtocolArrival Heci) {
  PlatformDescription D = OneBmc(KcsAt(0xCA2), SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1));
  D.FixedAtBuild.HeciRouteSupport = TRUE;
  D.HandOver.Data.HeciRoute = 1;
  D.Heci = Heci;
  D.SelTimeSyncMode = 1;
  D.SetAcpiPowerState = 1;
  return D;
}

// The actions went through slot 0 (KCS), never through the HECI route.
void ExpectActionsOverKcs(BuiltPlatform &P) {
  // These checks look at the effects on the BMC and do not see the route themselves. That HECI was
  // not used follows from the caller: its call log is still empty in one test, and the protocol is
  // not installed yet in the other.
  EXPECT_GE(P.Bmcs[0]->SelTimeNow(), EpochSeconds(kRtcTime));
  EXPECT_EQ(P.Bmcs[0]->SystemPowerState, 0x00);  // S0/G0 working
  EXPECT_EQ(PostErrorMap(P), 0u);
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceCommon] IpmiDetectInterface Success",
                                             "[IpmiInterfaceCommon] CommonSetVariable",
                                             "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success",
                                             "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}));
}

// Sends one request and then expects exactly one logged HECI call, so it must be used once per
// platform and before other traffic reaches the HECI protocol.
void ExpectHeciRouteWorks(BuiltPlatform &P) {
  IPMI_INTERFACE_PROTOCOL *This = P.Protocol();
  ASSERT_NE(This, nullptr);
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  ASSERT_EQ(This->HeciExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Reply + 1, Reply + Size), kDeviceId);
  EXPECT_EQ(P.Heci->Calls.size(), 1u);
  EXPECT_EQ(P.Record()->HeciProtocol, P.Heci->Protocol());
}

TEST(EntryBoot, HeciRouteBoundAtEntry) {
  PlatformDescription D = HeciPlatform(ProtocolArrival::AtLoad);
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  ExpectIdentified(P.Protocol());
  ExpectActionsOverKcs(P);
  // Must come before ExpectHeciRouteWorks, which adds a call of its own. An empty log at this
  // point shows that the bring-up actions did not use HECI even though it was already available.
  ASSERT_TRUE(P.Heci->Calls.empty());
  ExpectHeciRouteWorks(P);
  EXPECT_TRUE(P.ReadyMarkerInstalled());
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));
}

TEST(EntryBoot, HeciRouteBoundFromALaterNotification) {
  PlatformDescription D = HeciPlatform(ProtocolArrival::Absent);
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);  // the notification is registered

  // Between entry and the notification the protocol is published but its HECI slot has nothing
  // bound, so it must refuse requests and the ready marker must still be missing. The KCS actions
  // do not wait for HECI.
  IPMI_INTERFACE_PROTOCOL *This = P.Protocol();
  ASSERT_NE(This, nullptr);
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  EXPECT_EQ(This->HeciExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_UNSUPPORTED);
  EXPECT_FALSE(P.ReadyMarkerInstalled());
  ExpectActionsOverKcs(P);
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {{0, IPMI_INTERFACE_STATUS_USABLE}}));

  // Installing the protocol runs the registered notification during the call, so the same
  // published protocol can be used over HECI straight afterwards, without another boot.
  ASSERT_EQ(P.InstallHeciProtocol(), EFI_SUCCESS);

  ExpectHeciRouteWorks(P);
  EXPECT_TRUE(P.ReadyMarkerInstalled());
}

}  // namespace
}  // namespace host
