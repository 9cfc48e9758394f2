// Content initialisation: reuse of an interface an earlier phase recorded or detection,
// the persisted list written back, the after-initialisation actions only after a
// detection of its own; the boot-services mode with the hand-over list.
#include <gtest/gtest.h>


#include "Entry/BootSupport.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Finds the IPMI Set SEL Time request (storage function 0x0A, command 0x49) among the requests
// that reached the first BMC. The tests take it as the trace of the after-initialisation actions,
// which works only with SelTimeSyncMode switched on.
bool SelTimeWasSet(BuiltPlatform &P) {
  for (const IpmiMessage &M : P.Bmcs[0]->Requests) {
    if (M.NetFn == 0x0A && M.Command == 0x49) {
      return true;
    }
  }
  return false;
}

struct RecordedCase {
  const char *Shows;
  std::vector<IPMI_INTERFACE_ENTRY> Entries;  // hand-over and variable
  // Indexes into Entries as the earlier phases would have stored them. The rows use 0xFF where a
  // phase recorded nothing.
  uint8_t PeiInterface, DxeInterface;
  // Only the last two rows set it, to make the stored count disagree with the recorded index or
  // with the stored entries.
  std::optional<uint8_t> InterfaceCount;
  std::optional<size_t> EntriesInVariable;    // fewer entries stored than handed over
  bool Reused;
  uint8_t SmmInterface;
  // Not simply the opposite of Reused: a recorded interface that may not be reused leads to
  // detection, but still holds back the actions.
  bool ActionsRun;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It makes a failing row print its title instead of its raw bytes.
void PrintTo(const RecordedCase &C, std::ostream *Os) { *Os << C.Shows; }

// Two working KCS BMC interfaces at 0xCA2 and 0xCA8; entry 0 is the SMM candidate.
const IPMI_INTERFACE_ENTRY kPlain = SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1);
// An entry that is usable and open to SMM, as the fixed 0x01 says, so that a row varies only the
// pre-memory and phase-1 control bytes.
IPMI_INTERFACE_ENTRY WithControls(uint16_t Base, uint8_t Pei, uint8_t Dxe) {
  return InterfaceEntry(IPMI_INTERFACE_TYPE_KCS, Base, 1, Pei, Dxe, 0x01, IPMI_INTERFACE_STATUS_USABLE);
}

class EarlierPhaseChoice : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(EarlierPhaseChoice, ReusedOrDetected) {
  const RecordedCase &C = GetParam();
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2), KcsAt(0xCA8)};
  D.HandOver.Entries = C.Entries;
  D.Variable.PeiInterface = C.PeiInterface;
  D.Variable.DxeInterface = C.DxeInterface;
  D.Variable.InterfaceCount = C.InterfaceCount;
  if (C.EntriesInVariable) {
    // Keeps entries from the front. With 1 of 2 kept and InterfaceCount 2, index 1 lies within the
    // count but has no bytes behind it.
    D.Variable.Entries = std::vector<IPMI_INTERFACE_ENTRY>(C.Entries.begin(), C.Entries.begin() + *C.EntriesInVariable);
  }
  // Makes the actions visible: with the time sync on, they send a request that SelTimeWasSet can
  // find.
  D.SelTimeSyncMode = 1;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  std::vector<std::string> Lines = BringUpLines(P);
  // The two log lines exclude each other: a reused interface skips the warm-up, and a detection
  // starts with it. Checking both counts catches a run that does both or neither.
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] Ipmi Interface keep setting"), C.Reused ? 1u : 0u);
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] InterfaceWarmupTime"), C.Reused ? 0u : 1u);
  EXPECT_EQ(SelTimeWasSet(P), C.ActionsRun);
  std::vector<uint8_t> Variable = P.VariableBytes();
  // Guards the indexing below, which would read past the end of a missing or shortened variable.
  ASSERT_GE(Variable.size(), sizeof(IPMI_MULTI_INTERFACE_HEADER));
  EXPECT_EQ(Variable[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)], C.SmmInterface);
}

// Two rows traced. Index 1 with control 0x02 names an entry that SMM may not reuse: detection
// starts over, entry 0 answers, SmmInterface becomes 0, and the actions stay off because an
// earlier phase had an interface. Index 1 with InterfaceCount 1 is out of range, so nothing counts
// as recorded: detection again ends at entry 0, but now the actions run. The row names are cut to
// 60 characters and must still differ after the cut, since GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlierPhaseChoice,
    ::testing::Values(
        RecordedCase{"nothing recorded: detection and the actions", {kPlain}, 0xFF, 0xFF, {}, {}, false, 0, true},
        RecordedCase{"pre-memory interface shared with phases 1 and 2 is reused",
                     {kPlain, WithControls(0xCA8, 0x04, 0)}, 1, 0xFF, {}, {}, true, 1, false},
        RecordedCase{"pre-memory interface shared with SMM only is reused",
                     {kPlain, WithControls(0xCA8, 0x03, 0)}, 1, 0xFF, {}, {}, true, 1, false},
        RecordedCase{"pre-memory interface shared with phase 1 only: detection without the actions",
                     {kPlain, WithControls(0xCA8, 0x02, 0)}, 1, 0xFF, {}, {}, false, 0, false},
        RecordedCase{"phase-1 interface marked for SMM is reused when the pre-memory one is not shared",
                     {kPlain, WithControls(0xCA8, 0x01, 0x02)}, 0, 1, {}, {}, true, 1, false},
        RecordedCase{"phase-1 candidate not marked for reuse: detection without the actions",
                     {WithControls(0xCA2, 0, 0x01)}, 0xFF, 0, {}, {}, false, 0, false},
        RecordedCase{"an index beyond InterfaceCount names nothing",
                     {kPlain, WithControls(0xCA8, 0x04, 0)}, 1, 0xFF, 1, {}, false, 0, true},
        RecordedCase{"an index whose entry the variable lacks names nothing",
                     {kPlain, WithControls(0xCA8, 0x04, 0)}, 1, 0xFF, 2, 1, false, 0, true}),
    [](const auto &Info) { return host::RowNameOf(Info.param.Shows).substr(0, 60); });

// Setup breaks one thing in a platform that would otherwise start. Line is the log text that tells
// the causes apart, because the returned status is the same for all rows.
struct UnreadableCase {
  const char *Shows;
  std::function<void(PlatformDescription &)> Setup;
  const char *Line;
};
void PrintTo(const UnreadableCase &C, std::ostream *Os) { *Os << C.Shows; }

// The start fails with a clear status when the list cannot be loaded; nothing is
// written and no interface is tried.
class UnreadableList : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableList, FailsTheStartAndWritesNothing) {
  const UnreadableCase &C = GetParam();
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {kPlain};
  // Runs after the defaults and before the platform is built, so a row can override any of them
  // and the platform is made from the result.
  C.Setup(D);
  BuiltPlatform P(D);
  std::vector<uint8_t> Before = P.VariableBytes();

  EXPECT_EQ(P.Boot(), EFI_UNSUPPORTED);
  EXPECT_EQ(P.VariableBytes(), Before);
  // Needed besides the byte comparison, which would not notice a write of identical bytes.
  EXPECT_EQ(P.Platform.Variables.SetCount, 0u);
  // The interface at 0xCA2 works, so an empty request list shows that the start stopped before
  // trying it.
  EXPECT_TRUE(P.Bmcs[0]->Requests.empty());
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {C.Line}));
}

// The two corrupt rows use 3 and 4 bytes. The head takes 5, so 4 is the longest size that must
// still be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableList,
    ::testing::Values(
        UnreadableCase{"no earlier phase created the variable",
                       [](PlatformDescription &D) { D.Variable.Present = false; },
                       "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Not Found"},
        UnreadableCase{"the SMM variable protocol is not there yet",
                       [](PlatformDescription &D) { D.SmmVariable = ProtocolPresence::Absent; },
                       "[IpmiInterfaceCommon] Ipmi Interface Smm get Variable Unsupported"},
        UnreadableCase{"a variable shorter than its 5-byte head is corrupt",
                       [](PlatformDescription &D) { D.Variable.Raw = std::vector<uint8_t>{0x00, 0x01, 0x00}; },
                       "[IpmiInterfaceCommon] Ipmi Interface Smm Variable size 3 shorter than its header Volume "
                       "Corrupt"},
        UnreadableCase{"a variable one byte short of its head is corrupt",
                       [](PlatformDescription &D) { D.Variable.Raw = std::vector<uint8_t>{0x00, 0x01, 0x00, 0xFF}; },
                       "[IpmiInterfaceCommon] Ipmi Interface Smm Variable size 4 shorter than its header Volume "
                       "Corrupt"}),
    host::RowName);

TEST(InterfaceContent, AShortVariableReadOutsideSmramGoesBackToTheBootServicesPool) {
  // The variable library was constructed outside SMRAM, so its buffer comes from
  // boot-services pool, while the driver's own pool is the SMM one: FreePool would
  // hand the buffer to the wrong pool (an invalid free there, a leak here).
  PlatformDescription D;
  D.HandOver.Entries = {kPlain};
  D.Variable.Raw = std::vector<uint8_t>{0x00, 0x01, 0x00};
  BuiltPlatform P(D);
  // Outside SMM only while the constructors run. Then the flag is turned and the service tables
  // are bound again, which leaves the library on boot-services pool and the driver on SMM pool.
  P.Platform.Services.InSmm = false;
  P.Loader.RunConstructors();
  P.Platform.Services.InSmm = true;
  P.Platform.BindServiceTables();
  auto *Private = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
  // Taken after the record is allocated, so the counts below concern only the variable buffer.
  size_t BootBlocks = P.Platform.Services.BootBlocks().size();
  uint64_t BootFrees = P.Platform.Services.BootPool.Frees;

  // The direct call shows the precise status; through Boot the same damage appears as
  // EFI_UNSUPPORTED.
  EXPECT_EQ(InitialIpmiInterfaceContent(P.HobData(), TRUE, 5, Private), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(P.Platform.Services.SmmPool.InvalidFrees, 0u);
  EXPECT_EQ(P.Platform.Services.BootPool.InvalidFrees, 0u);
  EXPECT_EQ(P.Platform.Services.BootBlocks().size(), BootBlocks);
  // One free more with an unchanged number of blocks means one buffer was taken and returned to
  // the boot-services pool.
  EXPECT_EQ(P.Platform.Services.BootPool.Frees, BootFrees + 1);
  // The list must not be left pointing into the freed buffer, since a later run uses a list that
  // is already loaded.
  EXPECT_EQ(mInterfaceList, nullptr);
  FreePool(Private);
}

TEST(InterfaceContent, WriteBackChangesOnlySmmInterfaceAndTheStatusBytes) {
  // Byte 0, the entries' unused bytes and a trailing partial entry are not ours.
  IPMI_INTERFACE_ENTRY Dead = SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA6, 1);
  // Recognisable values in bytes the driver does not use, so that rebuilding an entry instead of
  // patching its status would show.
  Dead.Reserved[0] = 0xEE;
  Dead.Reserved[1] = 0xDD;
  Dead.InterfaceStatus = IPMI_INTERFACE_STATUS_USABLE;  // short warm-up
  IPMI_INTERFACE_ENTRY Good = SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1);
  Good.Reserved[0] = 0xCC;
  Good.ForceLongWarmup = 0;
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  // Every port access moves the virtual clock by 0.2 ms, so waiting on the port where nothing
  // answers uses up the warm-up time.
  D.PortAccessCostNs = 200000;
  D.HandOver.Entries = {Dead, Good};
  D.Variable.Byte0 = 0xA5;
  // Neither 0xFE nor 0x7F names one of the two entries, so detection runs, and both bytes must
  // come through the write-back unchanged.
  D.Variable.PeiInterface = 0xFE;
  D.Variable.DxeInterface = 0x7F;
  std::vector<uint8_t> Image = VariableImage(D);
  // Seven bytes are fewer than the 13 of a full entry, so they form the partial one. The image is
  // now 5 + 2 * 13 + 7 = 38 bytes long.
  Image.insert(Image.end(), {1, 2, 3, 4, 5, 6, 7});
  D.Variable.Raw = Image;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  std::vector<uint8_t> Expected = Image;
  // Entry 0 points at 0xCA6, where no interface exists, so detection moves on and settles on index
  // 1.
  Expected[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)] = 1;
  // Entries follow the 5-byte head at 13 bytes each: entry 0 starts at offset 5 and entry 1 at 18.
  Expected[5 + offsetof(IPMI_INTERFACE_ENTRY, InterfaceStatus)] = IPMI_INTERFACE_STATUS_NOT_READY;
  Expected[5 + 13 + offsetof(IPMI_INTERFACE_ENTRY, InterfaceStatus)] = IPMI_INTERFACE_STATUS_USABLE;
  EXPECT_EQ(P.VariableBytes(), Expected);
  auto Stored = P.Platform.Variables.Find("IpmiMultiInterface", gIpmiMultiInterfaceGuid);
  EXPECT_EQ(Stored->Attributes, 7u);
  // Index and both status bytes go out in a single write, with the attributes the variable had.
  EXPECT_EQ(P.Platform.Variables.SetCount, 1u);
}

TEST(InterfaceContent, AllEntriesFailingStillWritesTheFirstIndexTried) {
  // Entry 0 is no SMM candidate; 1 and 2 are, and nothing may reach the BMC.
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {InterfaceEntry(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1, 0, 0x01, 0),
                        SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1), SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0)};
  // The port at 0xCA2 would answer, so this setting is what makes both candidates fail.
  D.HandOver.Data.SkipBmcAccess = 1;
  D.Variable.Byte0 = 0x3C;
  BuiltPlatform P(D);

  EXPECT_EQ(P.Boot(), EFI_UNSUPPORTED);
  EXPECT_EQ(P.VariableBytes().size(), 5u + 13u * 3u);
  // SmmInterface becomes 1, the first candidate tried, although it failed too. Entry 0 keeps its
  // status because it was never a candidate.
  EXPECT_EQ(P.VariableBytes(),
            VariableAfter(D, 1, {{1, IPMI_INTERFACE_STATUS_FAILED}, {2, IPMI_INTERFACE_STATUS_FAILED}}));
  // The failure also has to reach the hand-over data and the POST error map, not just the
  // variable.
  EXPECT_EQ(P.HobData()->BmcStatus, IPMI_INTERFACE_STATUS_FAILED);
  EXPECT_EQ(PostErrorMap(P), kBmcNoResponseBit);
  EXPECT_TRUE(LinesInOrder(BringUpLines(P), {"[IpmiInterfaceSmm] InitialIpmiInterfaceContent Not Found"}));
}

TEST(InterfaceContent, AReusedInterfaceThatFailsGetDeviceIdFailsTheStart) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2), KcsAt(0xCA8, 1, 1)};
  // The second interface leads to a BMC of its own, so requests to entry 1 can be told from
  // requests to entry 0.
  D.Bmcs.resize(2);
  // Keyed by network function 0x06 and command 0x01, which is Get Device ID; that request is
  // answered with an error code.
  D.Bmcs[0].Faults.CompletionCodeFor[0x0601] = 0xD5;
  D.HandOver.Entries = {WithControls(0xCA2, 0x03, 0), SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA8, 1)};
  // Index 0 with control 0x03 is reusable in SMM, so the driver keeps entry 0 and runs no
  // detection.
  D.Variable.PeiInterface = 0;
  BuiltPlatform P(D);

  // A kept interface that fails to identify its BMC ends the start. There is no fall-back to
  // detection, unlike the SSIF case below, where the bus is merely not ready.
  EXPECT_EQ(P.Boot(), EFI_UNSUPPORTED);
  EXPECT_TRUE(P.Bmcs[1]->Requests.empty());  // the working entry 1 is never tried
  EXPECT_EQ(TriedInterfaces(P), (std::vector<std::string>{"Type 1 BaseAddress ca2 AddressOffset 1"}));
  EXPECT_TRUE(LinesInOrder(BringUpLines(P),
                           {"[IpmiInterfaceCommon] KeepInterface GetBmcInfoDxeSmm Load Error",
                            "[IpmiInterfaceCommon] Keep Interface but get device info fail Load Error",
                            "[IpmiInterfaceCommon] CommonSetVariable",
                            "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Load Error"}));
  // Written back even after the failure, with the index that was tried.
  EXPECT_EQ(P.VariableBytes(), VariableAfter(D, 0, {}));
}

// A CheckSmbusReady that fails its first call only.
int gSmbusCalls = 0;
// Counts before it compares: the first call, made while deciding on reuse, gets EFI_NOT_READY, and
// the later ones made during detection succeed.
EFI_STATUS EFIAPI SmbusReadyFromTheSecondCall(IPMI_INTERFACE_PRIVATE *) {
  return ++gSmbusCalls == 1 ? EFI_NOT_READY : EFI_SUCCESS;
}

TEST(InterfaceContent, AReusedSsifWhoseBusIsNotReadyIsNotReused) {
  PlatformDescription D;
  D.Interfaces = {SsifAt(0x12)};
  // Control 0x03 with index 0 would be reused if the bus were ready, so the bus check alone
  // decides this case.
  D.HandOver.Entries = {InterfaceEntry(IPMI_INTERFACE_TYPE_SSIF, 0, 0, 0x03, 0, 0x01, IPMI_INTERFACE_STATUS_USABLE)};
  D.Variable.PeiInterface = 0;
  D.SelTimeSyncMode = 1;
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  Private->SmbusProtocol = L.P.Smbus.Protocol();
  // Has to be in the record before the initialisation, which is why the test builds the record
  // itself instead of calling Boot.
  Private->CheckSmbusReady = SmbusReadyFromTheSecondCall;

  ASSERT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), TRUE, 5, Private), EFI_SUCCESS);

  std::vector<std::string> Lines = BringUpLines(L.P);
  // The order matters: the interface is first kept, then given up because of the bus, and only
  // then does the warm-up of a normal detection begin.
  EXPECT_TRUE(LinesInOrder(Lines, {"[IpmiInterfaceCommon] Ipmi Interface keep setting ",
                                   "[IpmiInterfaceCommon] KeepInterface but need wait Smbus protocolNot Ready",
                                   "[IpmiInterfaceCommon] InterfaceWarmupTime 30 .",
                                   "[IpmiInterfaceCommon] IpmiDetectInterface Success"}));
  // As if nothing had been recorded: detection's own actions ran.
  EXPECT_TRUE(SelTimeWasSet(L.P));
  EXPECT_EQ(Private->BmcIdentified, 1u);
  // Detection finds the same entry again, the only one there is.
  EXPECT_EQ(L.P.VariableBytes()[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)], 0);
}

TEST(InterfaceContent, ASecondRunUsesTheLoadedListAndWritesNothing) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {kPlain};
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();

  ASSERT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), TRUE, 5, Private), EFI_SUCCESS);
  ASSERT_EQ(L.P.Platform.Variables.SetCount, 1u);
  // Same record and same hand-over data: the call must succeed from the loaded list and leave the
  // write count at 1.
  ASSERT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), TRUE, 5, Private), EFI_SUCCESS);
  EXPECT_EQ(L.P.Platform.Variables.SetCount, 1u);
  EXPECT_EQ(SlotName(&Private->Protocol, Private->Protocol.GetHeciInterfaceName), "HECI");
  UINT8 Reply[4];
  UINT8 Size = sizeof(Reply);
  // The HECI slots are filled even though the BMC was reached over KCS; a request through them is
  // refused with a status.
  EXPECT_EQ(Private->Protocol.HeciExecuteIpmiCmd(&Private->Protocol, 0x0118, nullptr, 0, Reply, &Size, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Private->Signature, (UINTN)IPMI_INTERFACE_PRIVATE_SIGNATURE);
}

TEST(InterfaceContent, TheRecordTakesTheHandOverFields) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {kPlain};
  // The values differ from field to field, so a getter that returns the wrong field fails its
  // check.
  D.HandOver.Data.HandOffValue = 0x9C;
  D.HandOver.Data.HeciRoute = 0;
  D.HandOver.Data.HandOffBlock = {0x11223344, 0x5566, 0x77};
  D.HandOver.Data.BmcInfo = {1, 9, 9, {9, 9, 9, 9}};
  D.GetDeviceIdEnable = 0;  // nothing replaces the hand-over identity
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();

  // With the identity query off the BMC is never identified, so the call fails. The record must
  // hold the hand-over fields all the same, and the getters below work on it after the error.
  EXPECT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), TRUE, 5, Private), EFI_UNSUPPORTED);
  IPMI_INTERFACE_PROTOCOL *This = &Private->Protocol;
  EXPECT_EQ(This->GetHandOffValue(This), 0x9Cu);
  EXPECT_EQ(This->GetHeciRoute(This), 0);
  EXPECT_EQ(This->GetHandOffBlock(This)->Value32, 0x11223344u);
  EXPECT_EQ(This->GetHandOffBlock(This)->Value16, 0x5566);
  EXPECT_EQ(This->GetHandOffBlock(This)->Value8, 0x77);
  EXPECT_EQ(This->GetBmcInfo(This)->FirmwareMajorRevision, 9);
  EXPECT_EQ(This->GetIpmiVersion(This), 0);
  EXPECT_EQ(This->GetBmcIdentified(This), 0u);
}

// The boot-services mode: the list is a pool copy of the hand-over list.
struct BootServicesCase {
  const char *Shows;
  // 0 stands for nothing brought up before. The other rows use 1, so that the index and the
  // control byte decide.
  uint8_t BmcStatus;
  uint8_t PeiInterfaceIndex;
  // Pre-memory control byte of the single entry. In this mode 0x02 and 0x04 allow reuse and 0x03
  // does not, whereas the SMM mode above takes 0x03 and 0x04 but not 0x02.
  uint8_t PeiControl;
  bool Reused;
  bool ActionsRun;
};
void PrintTo(const BootServicesCase &C, std::ostream *Os) { *Os << C.Shows; }

class BootServicesMode : public ::testing::TestWithParam<BootServicesCase> {};

TEST_P(BootServicesMode, ReusesThePreMemoryInterfaceOnlyWhenItNamesOne) {
  const BootServicesCase &C = GetParam();
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {InterfaceEntry(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1, C.PeiControl, 0x01, 0x01)};
  // The earlier choice comes from the hand-over data here, not from the variable's index bytes.
  D.HandOver.Data.BmcStatus = C.BmcStatus;
  D.HandOver.Data.PeiInterfaceIndex = C.PeiInterfaceIndex;
  D.SelTimeSyncMode = 1;
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();

  // FALSE selects the boot-services mode; the other tests pass TRUE for the SMM mode.
  ASSERT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), FALSE, 5, Private), EFI_SUCCESS);
  std::vector<std::string> Lines = BringUpLines(L.P);
  EXPECT_EQ(CountLines(Lines, "[IpmiInterfaceCommon] Ipmi Interface keep setting"), C.Reused ? 1u : 0u);
  EXPECT_EQ(SelTimeWasSet(L.P), C.ActionsRun);
  // This mode keeps its result in memory and must never write the variable.
  EXPECT_EQ(L.P.Platform.Variables.SetCount, 0u);
  EXPECT_NE(mInterfaceList, IPMI_HOB_INTERFACE_LIST(L.P.HobData()));  // a copy
  // A size in bytes, not a number of entries: one entry gives the size of one
  // IPMI_INTERFACE_ENTRY.
  EXPECT_EQ(mInterfaceListSize, sizeof(IPMI_INTERFACE_ENTRY));
}

// The list has one entry, so 0 is the only valid index. Index 1 is the first beyond it and counts
// as nothing recorded: detection and the actions run. Control 0x03 at index 0 does name an entry,
// just not one for this phase, so detection runs without the actions.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootServicesMode,
    ::testing::Values(BootServicesCase{"nothing brought up before", 0, 0, 0x02, false, true},
                      BootServicesCase{"shared with phase 1", 1, 0, 0x02, true, false},
                      BootServicesCase{"shared with phases 1 and 2", 1, 0, 0x04, true, false},
                      BootServicesCase{"shared with SMM only", 1, 0, 0x03, false, false},
                      BootServicesCase{"index none names no entry", 1, 0xFF, 0x02, false, true},
                      BootServicesCase{"index equal to the number of entries names no entry", 1, 1, 0x02, false,
                                       true},
                      BootServicesCase{"index beyond the list names no entry", 1, 5, 0x02, false, true}),
    host::RowName);

TEST(InterfaceContent, BootServicesModeWithoutPoolFailsCleanly) {
  PlatformDescription D;
  D.HandOver.Entries = {kPlain};
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  // Added after NewRecord, so the refusal meets the copy of the hand-over list and not the making
  // of the record.
  L.P.Platform.Services.AddPoolFailure(L.P.Platform.Services.SmmPool, {}, L.P.Faults, "pool.failure[0]");

  EXPECT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), FALSE, 5, Private), EFI_OUT_OF_RESOURCES);
  // No half-made list may stay behind, and without a list no interface may be tried.
  EXPECT_EQ(mInterfaceList, nullptr);
  EXPECT_TRUE(TriedInterfaces(L.P).empty());
}

TEST(InterfaceContent, BootServicesModeWithoutABmcRefusesEveryRequest) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.HandOver.Entries = {kPlain};
  D.HandOver.Data.SkipBmcAccess = 1;
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();

  // The initialisation fails, but the record must still be usable by callers, as the next request
  // shows.
  EXPECT_EQ(InitialIpmiInterfaceContent(L.P.HobData(), FALSE, 5, Private), EFI_NOT_FOUND);
  EXPECT_TRUE(LinesInOrder(BringUpLines(L.P), {"[IpmiInterfaceCommon] IpmiData->IpmiVersion 0"}));
  UINT8 Reply[16];
  UINT8 Size = sizeof(Reply);
  // The slot has to be callable after the failure and answer with a status of its own. The empty
  // request list below covers both the detection and this call.
  EXPECT_EQ(Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, 0x0118, nullptr, 0, Reply, &Size, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_TRUE(L.P.Bmcs[0]->Requests.empty());
}

}  // namespace
}  // namespace host
