// The entry's edge cases: missing hand-over data, no pool, a failed publication, the
// HECI step with and without its build option, notifications.
#include <gtest/gtest.h>


#include "BootSupport.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"
#include "Library/TimerLib.h"
#include "Interface/IpmiInterfaceDxeSmm/IpmiInterfaceSmm/IpmiInterfaceSmm.h"
#include "Support/RowName.h"

namespace host {
namespace {

// The baseline for these tests: unchanged, it boots successfully, so a test that alters one
// setting can put a different outcome down to that setting.
PlatformDescription KcsPlatform() {
  PlatformDescription D;
  AddCandidates(D, {KcsAt(0xCA2)});
  return D;
}

// Counts SMM blocks that have the record's size. It reads 0 after a failure that freed the record
// or came before its allocation, and 1 while a record is held.
size_t RecordsAllocated(BuiltPlatform &P) {
  size_t Count = 0;
  for (const auto &[Address, Block] : P.Platform.Services.SmmBlocks()) {
    Count += Block.Size == sizeof(IPMI_INTERFACE_PRIVATE) ? 1 : 0;
  }
  return Count;
}

// One row of the failure table. Setup changes the description before the platform is built,
// FailPool makes the SMM allocations fail, and Status is what the entry must return.
struct EarlyFailure {
  const char *Shows;
  std::function<void(PlatformDescription &)> Setup;
  bool FailPool;
  EFI_STATUS Status;
};
// Google Test finds this function through the namespace of EarlyFailure and prints the row's text
// in place of its raw bytes, so it must stay in the same namespace as the type.
void PrintTo(const EarlyFailure &C, std::ostream *Os) { *Os << C.Shows; }

// Failures before bring-up: nothing tried, no record left, no protocol.
class EntryFailsEarly : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(EntryFailsEarly, LeavesNothingBehind) {
  const EarlyFailure &C = GetParam();
  PlatformDescription D = KcsPlatform();
  C.Setup(D);
  if (C.FailPool) {
    D.PoolFailures.push_back({});  // every SMM allocation
  }
  BuiltPlatform P(D);

  EXPECT_EQ(P.Boot(), C.Status);
  EXPECT_TRUE(P.Bmcs[0]->Requests.empty());
  EXPECT_EQ(P.Protocol(), nullptr);
  EXPECT_EQ(RecordsAllocated(P), 0u);
  // No common bring-up line may appear at all. For the SMM tag just the result line is ruled out,
  // so the entry may still report the early failure itself.
  EXPECT_EQ(CountLines(BringUpLines(P), "[IpmiInterfaceCommon]"), 0u);
  EXPECT_EQ(CountLines(BringUpLines(P), "[IpmiInterfaceSmm] InitialIpmiInterfaceContent"), 0u);
}

// The short HOB is 8 bytes under the record's 40. Its 32 bytes are already a multiple of 8, so
// alignment adds nothing and the record does not fit, unlike the 34 byte case in the next test.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailsEarly,
    ::testing::Values(
        EarlyFailure{"no HOB list", [](PlatformDescription &D) { D.HandOver.HobListPresent = false; }, false,
                     EFI_UNSUPPORTED},
        EarlyFailure{"no IpmiData HOB", [](PlatformDescription &D) { D.HandOver.IpmiHobPresent = false; }, false,
                     EFI_NOT_FOUND},
        EarlyFailure{"an IpmiData HOB too short for its record",
                     [](PlatformDescription &D) { D.HandOver.HobDataSize = sizeof(IPMI_HOB_DATA) - 8; }, false,
                     EFI_BAD_BUFFER_SIZE},
        EarlyFailure{"no pool for the record", [](PlatformDescription &) {}, true, EFI_UNSUPPORTED}),
    host::RowName);

TEST(EntryEdge, AHobCutWithinItsAlignmentIsAWholeRecord) {
  // The producer gave 34 of the record's 40 bytes: the HOB list's 8-byte alignment
  // makes the data room 40 bytes, the last six (reserved) zeros. The HOB's length is
  // all the driver can know, and it holds the record.
  PlatformDescription D = KcsPlatform();
  // A recognisable non-zero value, so that reading it back through the slot shows the shortened
  // HOB was really used.
  D.HandOver.Data.HandOffValue = 0x11;
  D.HandOver.HobDataSize = sizeof(IPMI_HOB_DATA) - 6;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_EQ(P.Protocol()->GetHandOffValue(P.Protocol()), 0x11u);
}

TEST(EntryEdge, TheFirstIpmiDataHobIsTheHandOver) {
  PlatformDescription D = KcsPlatform();
  D.HandOver.Data.HandOffValue = 0x11;
  // The second IpmiData HOB differs in its hand-off value, so the answer tells which one was used:
  // 0x11 for the first and 0x22 for the later one. The extra HOB with another GUID must not be
  // taken for a hand-over either.
  IPMI_HOB_DATA Later{};
  Later.HandOffValue = 0x22;
  std::vector<uint8_t> LaterBytes((uint8_t *)&Later, (uint8_t *)&Later + sizeof(Later));
  D.HandOver.ExtraHobs = {{gTscFrequencyGuid, {1, 2, 3}}, {gIpmiHobGuid, LaterBytes}};
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_EQ(P.Protocol()->GetHandOffValue(P.Protocol()), 0x11u);
}

TEST(EntryEdge, AnUnloadedImageLeavesNoVariableNotificationBehind) {
  PlatformDescription D = KcsPlatform();
  // Without the variable protocol the entry fails and the image is unloaded, which sets up the
  // late arrival below.
  D.SmmVariable = ProtocolPresence::Absent;
  BuiltPlatform P(D);
  ASSERT_EQ(P.Boot(), EFI_UNSUPPORTED);
  ASSERT_TRUE(P.Loader.Unloaded());

  // The variable driver arrives later: nothing of the unloaded image runs.
  ASSERT_EQ(P.Platform.Services.InstallSmmVariable(), EFI_SUCCESS);
  // The read still reports unsupported although the protocol now exists. A notification left
  // registered would have bound it during the install above, and this call would then reach the
  // variable driver.
  UINTN Size = 0;
  VOID *Data = nullptr;
  EXPECT_EQ(CommonReadVariable(u"IpmiMultiInterface", &gIpmiMultiInterfaceGuid, &Size, &Data), EFI_UNSUPPORTED);
}

TEST(EntryEdge, AnUnloadedImageLeavesNoSmbusNotificationBehind) {
  // No SMBus controller at load (a KCS-only platform), and bring-up fails.
  PlatformDescription D = KcsPlatform();
  // A missing variable makes bring-up fail after the libraries have been constructed, so whatever
  // they registered has to be removed on unload. The count below covers the notifications of every
  // SMM protocol, not just the SMBus one.
  D.Variable.Present = false;
  BuiltPlatform P(D);
  ASSERT_EQ(P.Boot(), EFI_UNSUPPORTED);
  ASSERT_TRUE(P.Loader.Unloaded());

  // A controller installed later must find no callback into the unloaded image.
  EXPECT_EQ(P.Platform.Services.SmmProtocols.NotifyCount(), 0u);
}

// The service table holds plain function pointers with no context argument, so the replacement
// needs a global to reach the original. It must be set before the replacement is put into the
// table.
EFI_SMM_INSTALL_PROTOCOL_INTERFACE gRealInstall = nullptr;
// Refuses the IPMI protocol alone and forwards the rest, so the other installations of the boot
// still work and the failure is limited to the publication.
EFI_STATUS EFIAPI RefuseIpmiProtocol(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                     VOID *Interface) {
  if (CompareGuid(Protocol, &gIpmiInterfaceProtocolGuid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealInstall(Handle, Protocol, Type, Interface);
}

TEST(EntryEdge, AFailedPublicationIsNotReportedAndTheEntrySucceeds) {
  BuiltPlatform P(KcsPlatform());
  gRealInstall = P.Platform.Services.Smst.SmmInstallProtocolInterface;
  P.Platform.Services.Smst.SmmInstallProtocolInterface = RefuseIpmiProtocol;

  EXPECT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_EQ(P.Protocol(), nullptr);
  EXPECT_EQ(RecordsAllocated(P), 1u);  // the record stays, unpublished
  std::vector<std::string> Lines = BringUpLines(P);
  // The closing line is the same as after a good boot, so the missing protocol is the one sign of
  // the failure that this test can see.
  EXPECT_EQ(Lines.back(), "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success");
}

TEST(EntryEdge, WithoutTheHeciBuildOptionTheHeciProtocolIsNeverLookedFor) {
  PlatformDescription D = KcsPlatform();
  // The route is requested and the HECI protocol is present at load, which leaves the build option
  // as the one missing condition. The record must stay unbound and the HECI call log empty.
  D.HandOver.Data.HeciRoute = 1;
  D.Heci = ProtocolArrival::AtLoad;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_EQ(P.Record()->HeciProtocol, nullptr);
  EXPECT_FALSE(P.ReadyMarkerInstalled());
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  EXPECT_EQ(P.Protocol()->HeciExecuteIpmiCmd(P.Protocol(), 0x0118, nullptr, 0, Reply, &Size, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_TRUE(P.Heci->Calls.empty());
}

TEST(EntryEdge, HeciBuildWithoutTheRouteRequestedMarksReadyAtOnce) {
  PlatformDescription D = KcsPlatform();
  D.FixedAtBuild.HeciRouteSupport = TRUE;
  // With the option built in but no route requested there is nothing to wait for, so the marker
  // appears during entry even though HECI is not bound and its slot still refuses requests.
  D.HandOver.Data.HeciRoute = 0;
  D.Heci = ProtocolArrival::AtLoad;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(P.ReadyMarkerInstalled());
  EXPECT_EQ(P.Record()->HeciProtocol, nullptr);
  EXPECT_EQ(P.Protocol()->GetHeciRoute(P.Protocol()), 0);
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  EXPECT_EQ(P.Protocol()->HeciExecuteIpmiCmd(P.Protocol(), 0x0118, nullptr, 0, Reply, &Size, nullptr),
            EFI_UNSUPPORTED);
}

TEST(EntryEdge, ASecondHeciInstallationBindsAgainAndItsMarkerFailsHarmlessly) {
  PlatformDescription D = KcsPlatform();
  D.FixedAtBuild.HeciRouteSupport = TRUE;
  D.HandOver.Data.HeciRoute = 1;
  D.SecondHeci = ProtocolArrival::AfterEntry;  // installed by hand below, at the moment it matters
  BuiltPlatform P(D);
  // Only the image is loaded here, so the two installs below set the order of events.
  ASSERT_EQ(P.Loader.Load(), EFI_SUCCESS);

  ASSERT_EQ(P.InstallHeciProtocol(), EFI_SUCCESS);
  ASSERT_TRUE(P.ReadyMarkerInstalled());
  // Taken after the first marker is in place. The second install may add its own HECI handle and
  // nothing more; another marker on a new handle would make the difference 2.
  size_t Handles = P.Platform.Services.SmmProtocols.HandleCount();
  ASSERT_EQ(P.InstallSecondHeciProtocol(), EFI_SUCCESS);

  EXPECT_TRUE(P.ReadyMarkerInstalled());
  EXPECT_EQ(P.Platform.Services.SmmProtocols.HandleCount(), Handles + 1);  // only the new HECI handle
  // The first located instance is bound again; requests still reach a BMC.
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  EXPECT_EQ(P.Protocol()->HeciExecuteIpmiCmd(P.Protocol(), 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_SUCCESS);
}

TEST(EntryEdge, TheHeciNotificationWithoutAPublishedProtocolDoesNothing) {
  PlatformDescription D = KcsPlatform();
  // Bring-up has to fail so that no protocol is published. The boot runs through the whole
  // warm-up, and the coarse read and pause costs keep that cheap in real time.
  D.Bmcs[0].NeverStarted = true;
  D.ReadyPad = BmcReadyPad::StuckNotReady;
  D.TscReadCostNs = 100000;
  D.PauseCostNs = 1000000;
  BuiltPlatform P(D);
  ASSERT_EQ(P.Boot(), EFI_UNSUPPORTED);
  size_t Handles = P.Platform.Services.SmmProtocols.HandleCount();

  // The callback is called directly, as if HECI had arrived after the failed boot. With no
  // published protocol it must return success and install no marker, so the handle count stays the
  // same.
  EXPECT_EQ(IpmiHeciProtocolNotify(&gIpmiHeciProtocolGuid, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(P.Platform.Services.SmmProtocols.HandleCount(), Handles);
}

EFI_SMM_REGISTER_PROTOCOL_NOTIFY gRealRegister = nullptr;
// Works like RefuseIpmiProtocol, but for the registration service: just the HECI notification is
// refused, and the other registrations go through the saved original.
EFI_STATUS EFIAPI RefuseHeciNotify(CONST EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function, VOID **Registration) {
  if (CompareGuid(Protocol, &gIpmiHeciProtocolGuid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealRegister(Protocol, Function, Registration);
}

TEST(EntryEdge, AFailedHeciRegistrationKeepsThePublishedImageLoaded) {
  PlatformDescription D = KcsPlatform();
  D.FixedAtBuild.HeciRouteSupport = TRUE;
  D.HandOver.Data.HeciRoute = 1;
  BuiltPlatform P(D);
  gRealRegister = P.Platform.Services.Smst.SmmRegisterProtocolNotify;
  P.Platform.Services.Smst.SmmRegisterProtocolNotify = RefuseHeciNotify;

  // The protocol is already published: an error would unload the code behind it.
  EXPECT_EQ(P.Boot(), EFI_SUCCESS);
  EXPECT_FALSE(P.Loader.Unloaded());
  IPMI_INTERFACE_PROTOCOL *This = P.Protocol();
  ASSERT_NE(This, nullptr);
  EXPECT_FALSE(P.ReadyMarkerInstalled());
  // The failed registration shows up in the debug output and not in the entry's status, so this
  // last line is how it can be noticed. The KCS slot keeps working, while the HECI slot stays
  // unbound and refuses requests.
  EXPECT_EQ(BringUpLines(P).back(), "[IpmiInterfaceSmm] HECI protocol notification Out of Resources");
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  EXPECT_EQ(This->ExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(This->HeciExecuteIpmiCmd(This, 0x0118, nullptr, 0, Reply, &Size, nullptr), EFI_UNSUPPORTED);
}

TEST(EntryEdge, SsifWithoutAnSmbusControllerFailsWithTheRealStatusInTheLine) {
  PlatformDescription D;
  AddCandidates(D, {SsifAt(0x12)});
  D.SmbusController = ProtocolArrival::Absent;
  BuiltPlatform P(D);

  EXPECT_EQ(P.Boot(), EFI_UNSUPPORTED);
  // Both lines must say Unsupported. A BMC that misses its warm-up gives the same entry status but
  // is logged as Not Ready, so the text of the line is what tells the two failures apart.
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceCommon] GetBmcInfoDxeSmm Unsupported",
                                             "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Unsupported"}));
  EXPECT_TRUE(P.Smbus.Log().empty());
}

}  // namespace
}  // namespace host
