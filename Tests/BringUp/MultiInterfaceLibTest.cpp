// The interface list library: entry lookup, priorities by phase, the backup order.
#include <gtest/gtest.h>

#include <algorithm>

#include "Entry/BootSupport.h"
#include "Library/IpmiMultiInterfaceLib/IpmiMultiInterfaceLib.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Checks the three library calls on hand-built arrays of interface entries: lookup by index, the
// priority held in a phase's control byte, and the backup list sorted by that priority. The backup
// call returns positions in the array plus a count, so its tests compare index lists. Small orders
// come from a table of rows; the full-length list is checked by comparing neighbours instead.
TEST(MultiInterfaceLib, EntryLookupByIndexWithItsDebugLine) {
  LoadedPlatform L(PlatformDescription{});
  IPMI_INTERFACE_ENTRY List[3] = {SmmCandidate(1, 0xCA2, 1), SmmCandidate(3, 0xE4, 0), SmmCandidate(4, 0x10, 2)};

  // IPMI_INDEX_NONE gives null and logs nothing. It is tried first because the valid lookup below
  // writes a debug line.
  EXPECT_EQ(GetInterfaceEntry(List, IPMI_INDEX_NONE), nullptr);
  EXPECT_TRUE(L.P.DebugLines().empty());
  EXPECT_EQ(GetInterfaceEntry(List, 2), &List[2]);
  EXPECT_EQ(L.P.DebugLines(),
            (std::vector<std::string>{"[IpmiMultiInterfaceLib] BaseAddress 10 BaseAddressoffset 2 InterfaceType 4"}));
}

TEST(MultiInterfaceLib, PriorityIsTheHighNibbleOfThePhasesControlByte) {
  // The last three bytes belong to PEI, DXE and SMM in that order: 0x34 gives 3, 0x52 gives 5,
  // 0x71 gives 7. A phase value of 3 gives 0.
  IPMI_INTERFACE_ENTRY Entry = InterfaceEntry(1, 0xCA2, 1, 0x34, 0x52, 0x71);
  EXPECT_EQ(GetInterfacePriority(&Entry, IPMI_PHASE_PEI), 3);
  EXPECT_EQ(GetInterfacePriority(&Entry, IPMI_PHASE_DXE), 5);
  EXPECT_EQ(GetInterfacePriority(&Entry, IPMI_PHASE_SMM), 7);
  EXPECT_EQ(GetInterfacePriority(&Entry, 3), 0);
}

struct BackupCase {
  const char *Shows;
  std::vector<uint8_t> SmmPriorities;  // one entry each; 0xEE: an end marker entry
  uint8_t Count;
  EFI_STATUS Status;
  std::vector<uint8_t> Order;
};

void PrintTo(const BackupCase &C, std::ostream *Os) { *Os << C.Shows; }

class BackupOrder : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupOrder, StableSortByPriority) {
  const BackupCase &C = GetParam();
  std::vector<IPMI_INTERFACE_ENTRY> List;
  for (uint8_t Priority : C.SmmPriorities) {
    // A priority is one nibble, so 0xEE cannot clash with a real one. The marker's SMM byte 0x11
    // means priority 1: if the walk ran past it, the row {2, 0xEE, 1} would give 1 2 0 instead of
    // 0.
    List.push_back(Priority == 0xEE ? InterfaceEntry(IPMI_INTERFACE_TYPE_END, 0, 0, 0, 0, 0x11)
                                    : SmmBackup(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1, Priority));
  }
  UINT8 Number = 0;
  UINT8 Indices[IPMI_MAX_INTERFACE_INDICES];
  std::fill(std::begin(Indices), std::end(Indices), 0xAA);

  EXPECT_EQ(IpmiGetBackupInterfaceList(List.data(), C.Count, IPMI_PHASE_SMM, &Number, Indices), C.Status);
  // For the EFI_NOT_FOUND rows this also checks that Number stayed 0.
  EXPECT_EQ(std::vector<uint8_t>(Indices, Indices + Number), C.Order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupOrder,
    ::testing::Values(BackupCase{"no entries at all", {}, 0, EFI_NOT_FOUND, {}},
                      BackupCase{"no entry is a backup", {0, 0}, 2, EFI_NOT_FOUND, {}},
                      BackupCase{"priorities 3 1 3 give 1 0 2", {3, 1, 3}, 3, EFI_SUCCESS, {1, 0, 2}},
                      BackupCase{"priority 0 is left out", {2, 0, 1}, 3, EFI_SUCCESS, {2, 0}},
                      BackupCase{"equal priorities keep list order", {4, 4, 4, 4}, 4, EFI_SUCCESS, {0, 1, 2, 3}},
                      BackupCase{"15 comes last", {15, 1, 9}, 3, EFI_SUCCESS, {1, 2, 0}},
                      BackupCase{"the end marker stops the walk", {2, 0xEE, 1}, 3, EFI_SUCCESS, {0}},
                      BackupCase{"Count bounds the walk", {2, 1, 1}, 1, EFI_SUCCESS, {0}}),
    host::RowName);

TEST(MultiInterfaceLib, TheLongestListOf255BackupsIsOrderedWholly) {
  std::vector<IPMI_INTERFACE_ENTRY> List;
  for (int Index = 0; Index < 255; Index++) {
    // Priorities run from 15 down to 1, 17 entries of each, and never 0, which would leave the
    // entry out.
    List.push_back(SmmBackup(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1, (uint8_t)(15 - Index % 15)));
  }
  UINT8 Number = 0;
  UINT8 Indices[IPMI_MAX_INTERFACE_INDICES];
  ASSERT_EQ(IpmiGetBackupInterfaceList(List.data(), 255, IPMI_PHASE_SMM, &Number, Indices), EFI_SUCCESS);
  ASSERT_EQ(Number, 255);
  for (int Position = 1; Position < 255; Position++) {
    uint8_t Before = GetInterfacePriority(&List[Indices[Position - 1]], IPMI_PHASE_SMM);
    uint8_t After = GetInterfacePriority(&List[Indices[Position]], IPMI_PHASE_SMM);
    // Pairs of priority and index must rise strictly, so a repeated index fails too.
    ASSERT_TRUE(Before < After || (Before == After && Indices[Position - 1] < Indices[Position])) << Position;
  }
}

}  // namespace
}  // namespace host
