// Interface selection: candidates of the phase in list order, then backups by
// priority; the pending-SSIF path; walks bounded by the entries really held.
#include <gtest/gtest.h>


#include "Entry/BootSupport.h"
#include "Support/RowName.h"

namespace host {
namespace {

std::string Kcs(uint16_t Base) {
  char Text[64];
  std::snprintf(Text, sizeof(Text), "Type 1 BaseAddress %x AddressOffset 1", Base);
  return Text;
}

struct OrderCase {
  const char *Shows;
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  std::vector<std::string> Tried;
  uint8_t CurrentAfter;
};

// Every try fails at once (the hand-over data forbids BMC access): what is tried, in
// which order, and which index mCurrentInterface keeps.
void PrintTo(const OrderCase &C, std::ostream *Os) { *Os << C.Shows; }

class SelectionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SelectionOrder, TriesInOrder) {
  const OrderCase &C = GetParam();
  LoadedPlatform L(PlatformDescription{});
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  std::vector<IPMI_INTERFACE_ENTRY> List = C.Entries;
  IPMI_HOB_DATA IpmiData{};
  IpmiData.SkipBmcAccess = 1;
  IpmiData.MultiInterfaceNumber = (uint8_t)List.size();

  EXPECT_EQ(IpmiSelectInterface(&IpmiData, (uint8_t)List.size(), List.data(), 5, IPMI_PHASE_SMM, Private),
            EFI_NOT_FOUND);
  EXPECT_EQ(TriedInterfaces(L.P), C.Tried);
  EXPECT_EQ(mCurrentInterface, C.CurrentAfter);
}

const IPMI_INTERFACE_ENTRY kEnd = InterfaceEntry(IPMI_INTERFACE_TYPE_END, 0xCA2, 1, 0, 0, 0x11);

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionOrder,
    ::testing::Values(
        OrderCase{"an empty list tries nothing", {}, {}, IPMI_INDEX_NONE},
        OrderCase{"an end marker first tries nothing", {kEnd, SmmCandidate(1, 0xCA3, 1)}, {}, IPMI_INDEX_NONE},
        OrderCase{"a candidate that is also a backup is tried twice",
                  {SmmCandidate(1, 0xCA2, 1, 0), SmmCandidate(1, 0xCA3, 1, 1)},
                  {Kcs(0xCA2), Kcs(0xCA3), Kcs(0xCA3)},
                  0},
        OrderCase{"backups 3 1 3 are tried 1 0 2 and leave no current index",
                  {SmmBackup(1, 0xCA2, 1, 3), SmmBackup(1, 0xCA3, 1, 1), SmmBackup(1, 0xCA4, 1, 3)},
                  {Kcs(0xCA3), Kcs(0xCA2), Kcs(0xCA4)},
                  IPMI_INDEX_NONE},
        OrderCase{"pre-memory share codes 3 and 4 make SMM candidates, 2 does not",
                  {InterfaceEntry(1, 0xCA2, 1, 0x03, 0, 0), InterfaceEntry(1, 0xCA3, 1, 0x02, 0x01, 0),
                   InterfaceEntry(1, 0xCA4, 1, 0x04, 0, 0)},
                  {Kcs(0xCA2), Kcs(0xCA4)},
                  0},
        OrderCase{"the end marker also ends the backups",
                  {SmmCandidate(1, 0xCA2, 1, 2), kEnd, SmmCandidate(1, 0xCA4, 1, 1)},
                  {Kcs(0xCA2), Kcs(0xCA2)},
                  0}),
    host::RowName);

TEST(Selection, AnUnknownTypeIsTriedAsKcs) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  IPMI_INTERFACE_ENTRY List[] = {SmmCandidate(7, 0xCA2, 1)};
  IPMI_HOB_DATA IpmiData{};
  IpmiData.MultiInterfaceNumber = 1;

  ASSERT_EQ(IpmiSelectInterface(&IpmiData, 1, List, 5, IPMI_PHASE_SMM, Private), EFI_SUCCESS);
  EXPECT_EQ(Private->Protocol.GetIpmiInterfaceType(&Private->Protocol), (UINT32)IPMI_INTERFACE_TYPE_KCS);
  EXPECT_EQ(mCurrentInterface, 0);
  EXPECT_EQ(List[0].InterfaceStatus, IPMI_INTERFACE_STATUS_USABLE);
}

TEST(Selection, ADeadCandidateThenAWorkingOneNeedsNoBackup) {
  PlatformDescription D;
  D.Interfaces = {KcsAt(0xCA2)};
  D.PortAccessCostNs = 200000;
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  // Entry 0 worked on an earlier boot (short warm-up), but nothing answers there now.
  IPMI_INTERFACE_ENTRY List[] = {InterfaceEntry(1, 0xCA6, 1, 0, 0, 0x11, IPMI_INTERFACE_STATUS_USABLE),
                                 SmmCandidate(1, 0xCA2, 1)};
  IPMI_HOB_DATA IpmiData{};
  IpmiData.MultiInterfaceNumber = 2;

  ASSERT_EQ(IpmiSelectInterface(&IpmiData, 2, List, 5, IPMI_PHASE_SMM, Private), EFI_SUCCESS);
  EXPECT_EQ(TriedInterfaces(L.P), (std::vector<std::string>{Kcs(0xCA6), Kcs(0xCA2)}));
  EXPECT_EQ(mCurrentInterface, 1);
  EXPECT_EQ(List[0].InterfaceStatus, IPMI_INTERFACE_STATUS_NOT_READY);
  EXPECT_EQ(List[1].InterfaceStatus, IPMI_INTERFACE_STATUS_USABLE);
  EXPECT_EQ(IpmiData.BmcStatus, IPMI_INTERFACE_STATUS_NOT_READY);
}

TEST(Selection, WalksStopAtTheEntriesTheLoadedListHolds) {
  LoadedPlatform L(PlatformDescription{});
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  // The persisted list holds two entries although the hand-over data claims five.
  std::vector<IPMI_INTERFACE_ENTRY> Held = {SmmCandidate(1, 0xCA2, 1, 1), SmmCandidate(1, 0xCA3, 1)};
  mInterfaceList = Held.data();
  mInterfaceListSize = Held.size() * sizeof(IPMI_INTERFACE_ENTRY);
  IPMI_HOB_DATA IpmiData{};
  IpmiData.SkipBmcAccess = 1;
  IpmiData.MultiInterfaceNumber = 5;

  EXPECT_EQ(IpmiSelectInterface(&IpmiData, 5, mInterfaceList, 5, IPMI_PHASE_SMM, Private), EFI_NOT_FOUND);
  EXPECT_EQ(TriedInterfaces(L.P), (std::vector<std::string>{Kcs(0xCA2), Kcs(0xCA3), Kcs(0xCA2)}));
}

// CheckSmbusReady hooks for the pending-SSIF path: fail the first N calls.
int gSmbusFailures = 0;
int gSmbusCalls = 0;
EFI_STATUS gSmbusFailure = EFI_NOT_READY;
EFI_STATUS EFIAPI SmbusReadyAfterFailures(IPMI_INTERFACE_PRIVATE *) {
  gSmbusCalls++;
  return gSmbusCalls <= gSmbusFailures ? gSmbusFailure : EFI_SUCCESS;
}

TEST(Selection, AnSsifEntryWhoseBusIsNotReadyIsResumedByTheNextSelection) {
  PlatformDescription D;
  D.Interfaces = {SsifAt(0x12)};
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  Private->SmbusProtocol = L.P.Smbus.Protocol();
  Private->CheckSmbusReady = SmbusReadyAfterFailures;
  gSmbusFailures = 2;  // detection's check and the selection's re-check fail
  IPMI_INTERFACE_ENTRY List[] = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA6, 1), SmmCandidate(4, 0, 0)};
  List[0].InterfaceStatus = IPMI_INTERFACE_STATUS_USABLE;
  IPMI_HOB_DATA IpmiData{};
  IpmiData.MultiInterfaceNumber = 2;
  IpmiData.SkipBmcAccess = 1;  // the KCS entry fails at once

  EXPECT_EQ(IpmiSelectInterface(&IpmiData, 2, List, 5, IPMI_PHASE_SMM, Private), EFI_NOT_READY);
  EXPECT_EQ(mPendingSsifInterface, 1);
  EXPECT_EQ(TriedInterfaces(L.P), (std::vector<std::string>{Kcs(0xCA6)}));
  EXPECT_TRUE(LinesInOrder(BringUpLines(L.P),
                           {"[IpmiInterfaceCommon] IpmiDetectInterface Type SSIF and SmbusStatus Not Ready"}));

  // The bus is ready now: the next selection skips entry 0 and resumes at the SSIF entry.
  L.P.Platform.StatusCodes.ClearLines();
  IpmiData.SkipBmcAccess = 0;
  ASSERT_EQ(IpmiSelectInterface(&IpmiData, 2, List, 5, IPMI_PHASE_SMM, Private), EFI_SUCCESS);
  EXPECT_EQ(TriedInterfaces(L.P), (std::vector<std::string>{"Type 4 BaseAddress 0 AddressOffset 0"}));
  EXPECT_EQ(mPendingSsifInterface, IPMI_INDEX_NONE);
  EXPECT_EQ(mCurrentInterface, 1);
}

struct BusStopCase {
  const char *Shows;
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  std::vector<std::string> Tried;
  EFI_STATUS Result;
};
void PrintTo(const BusStopCase &C, std::ostream *Os) { *Os << C.Shows; }

// The SMBus host controller is not ready at the first check and ready at the re-check:
// the selection reports what happened, not the first check's failure, and the SSIF
// entry stays pending for the next selection.
class BusNotReadyAtTheFirstCheck : public ::testing::TestWithParam<BusStopCase> {};

TEST_P(BusNotReadyAtTheFirstCheck, ReportsTheLastRealTry) {
  const BusStopCase &C = GetParam();
  PlatformDescription D;
  D.Interfaces = {SsifAt(0x12)};
  LoadedPlatform L(D);
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  Private->SmbusProtocol = L.P.Smbus.Protocol();
  Private->CheckSmbusReady = SmbusReadyAfterFailures;
  gSmbusFailures = 1;
  gSmbusFailure = EFI_DEVICE_ERROR;  // a status of its own, so that a stale copy shows
  std::vector<IPMI_INTERFACE_ENTRY> List = C.Entries;
  IPMI_HOB_DATA IpmiData{};
  IpmiData.MultiInterfaceNumber = (uint8_t)List.size();
  IpmiData.SkipBmcAccess = 1;  // a KCS try fails at once with EFI_NOT_FOUND

  EXPECT_EQ(IpmiSelectInterface(&IpmiData, (uint8_t)List.size(), List.data(), 5, IPMI_PHASE_SMM, Private),
            C.Result);
  EXPECT_EQ(gSmbusCalls, 2);
  EXPECT_EQ(TriedInterfaces(L.P), C.Tried);
  EXPECT_EQ(List[mPendingSsifInterface].InterfaceType, IPMI_INTERFACE_TYPE_SSIF);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusNotReadyAtTheFirstCheck,
    ::testing::Values(BusStopCase{"the only candidate's bus never became ready for a try",
                                  {SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0)},
                                  {},
                                  EFI_NOT_READY},
                      BusStopCase{"a failed try before the SSIF entry gives its status",
                                  {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA6, 1),
                                   SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0)},
                                  {Kcs(0xCA6)},
                                  EFI_NOT_FOUND},
                      BusStopCase{"backups that the pending SSIF entry skips leave the bus's not-ready",
                                  {SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0), SmmBackup(1, 0xCA2, 1, 1)},
                                  {},
                                  EFI_NOT_READY}),
    host::RowName);

TEST(Selection, APendingSsifIndexOutsideTheBackupListIsAFailureNotASuccess) {
  LoadedPlatform L(PlatformDescription{});
  IPMI_INTERFACE_PRIVATE *Private = L.NewRecord();
  // An SSIF candidate whose bus check passes but that is skipped, and backups that are
  // all skipped too: nothing comes up, so the result must not be a success.
  IPMI_INTERFACE_ENTRY List[] = {SmmCandidate(4, 0, 0), SmmBackup(1, 0xCA2, 1, 1), SmmBackup(1, 0xCA3, 1, 2)};
  IPMI_HOB_DATA IpmiData{};
  IpmiData.MultiInterfaceNumber = 3;
  mPendingSsifInterface = 7;

  EXPECT_EQ(IpmiSelectInterface(&IpmiData, 3, List, 5, IPMI_PHASE_SMM, Private), EFI_NOT_FOUND);
  EXPECT_TRUE(TriedInterfaces(L.P).empty());
  EXPECT_EQ(mCurrentInterface, IPMI_INDEX_NONE);
  EXPECT_EQ(IpmiDetectInterface(&IpmiData, Private, 5, IPMI_PHASE_SMM, List), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace host
