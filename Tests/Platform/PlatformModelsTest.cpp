// The small host models: PCD entries by width, the HOB list builder's limits, PCI
// configuration space, and which platform is current.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/HostPlatform.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Checks the host platform's building blocks one at a time, mostly without a platform around them:
// PcdDatabase, HobList and PciConfigSpace are created directly, filled, and read back through
// their own methods or as raw bytes. The last tests create bare HostPlatform objects and follow
// which one is current as they come and go. These need a start with no platform alive, so a
// platform left over from another test in the same process would break them.
const EFI_GUID kSpace = {0x03a6b6ab, 0xe143, 0x40f4, {0xaf, 0xba, 0x2a, 0xec, 0x8c, 0x3b, 0x9b, 0xc9}};

// One entry defined with Declared and Defined, then read and set with ReadAs as the access width.
// Mismatches is the expected MismatchedReads count after the one read.
struct PcdCase {
  const char *Shows;
  PcdWidth Declared;
  uint64_t Defined;
  PcdWidth ReadAs;
  uint64_t ReadValue;
  uint64_t Mismatches;
  uint64_t SetValue;
  EFI_STATUS SetStatus;
};

class PcdWidths : public testing::TestWithParam<PcdCase> {};

TEST_P(PcdWidths, ReadAndSetFollowTheDeclaredWidth) {
  const PcdCase &C = GetParam();
  PcdDatabase Db;
  Db.Define(kSpace, 0x2000000D, C.Declared, C.Defined);
  EXPECT_EQ(Db.Read(kSpace, 0x2000000D, C.ReadAs), C.ReadValue);
  EXPECT_EQ(Db.MismatchedReads, C.Mismatches);
  // Taken after the read and before the set, so a refused set can be shown to leave the stored
  // value alone.
  const uint64_t Before = Db.Get(kSpace, 0x2000000D);
  EXPECT_EQ(Db.Set(kSpace, 0x2000000D, C.ReadAs, C.SetValue), C.SetStatus);
  EXPECT_EQ(Db.Get(kSpace, 0x2000000D), C.SetStatus == EFI_SUCCESS ? C.SetValue : Before);
}

// A value too wide is cut when defined (0x1FF becomes 0xFF in a Uint8) but refused when set
// (0x100). In the last row, reading 0x12345678 as Uint8 gives the low byte 0x78 and counts one
// mismatch, while setting 1 at that width is refused although it would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcdWidths,
    testing::Values(PcdCase{"Uint8", PcdWidth::Uint8, 0x1FF, PcdWidth::Uint8, 0xFF, 0, 0x12, EFI_SUCCESS},
                    PcdCase{"Uint16", PcdWidth::Uint16, 0xBEEF, PcdWidth::Uint16, 0xBEEF, 0, 0xFFFF, EFI_SUCCESS},
                    PcdCase{"Uint32", PcdWidth::Uint32, 0x89ABCDEF, PcdWidth::Uint32, 0x89ABCDEF, 0, 1, EFI_SUCCESS},
                    PcdCase{"Uint64", PcdWidth::Uint64, ~0ull, PcdWidth::Uint64, ~0ull, 0, 5, EFI_SUCCESS},
                    PcdCase{"Bool", PcdWidth::Bool, 1, PcdWidth::Bool, 1, 0, 0, EFI_SUCCESS},
                    PcdCase{"BoolSetToTwoIsRefused", PcdWidth::Bool, 0, PcdWidth::Bool, 0, 0, 2,
                            EFI_INVALID_PARAMETER},
                    PcdCase{"ValueTooWideForUint8", PcdWidth::Uint8, 1, PcdWidth::Uint8, 1, 0, 0x100,
                            EFI_INVALID_PARAMETER},
                    PcdCase{"ReadAndSetAtAnotherWidth", PcdWidth::Uint32, 0x12345678, PcdWidth::Uint8, 0x78, 1, 1,
                            EFI_INVALID_PARAMETER}),
    host::RowName);

TEST(PcdDatabase, AbsentEntriesReadZeroAndCannotBeSet) {
  PcdDatabase Db;
  EXPECT_FALSE(Db.Has(kSpace, 1));
  EXPECT_EQ(Db.Read(kSpace, 1, PcdWidth::Uint64), 0u);
  // Reading an entry that does not exist counts as a mismatch too, so the zero it returns does not
  // pass unnoticed.
  EXPECT_EQ(Db.MismatchedReads, 1u);
  EXPECT_EQ(Db.Set(kSpace, 1, PcdWidth::Uint64, 5), EFI_NOT_FOUND);
  EXPECT_FALSE(Db.Has(kSpace, 1));
  Db.Define(kSpace, 1, PcdWidth::Uint64, 0);
  Db.FailSetOf(kSpace, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db.Set(kSpace, 1, PcdWidth::Uint64, 5), EFI_OUT_OF_RESOURCES);
  // Setting the injected status to EFI_SUCCESS takes the failure away again.
  Db.FailSetOf(kSpace, 1, EFI_SUCCESS);
  EXPECT_EQ(Db.Set(kSpace, 1, PcdWidth::Uint64, 5), EFI_SUCCESS);
  EXPECT_EQ(Db.Get(kSpace, 1), 5u);
  // Attempts are counted, not successes: one not found, one made to fail and one that worked.
  EXPECT_EQ(Db.SetCount, 3u);
}

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText) {
  // The text form is upper case, while parsing below takes lower case as well.
  EXPECT_EQ(GuidKey(kSpace), "03A6B6AB-E143-40F4-AFBA-2AEC8C3B9BC9");
  EFI_GUID Parsed{};
  ASSERT_TRUE(ParseGuid("03a6b6ab-e143-40f4-afba-2aec8c3b9bc9", &Parsed));
  EXPECT_TRUE(GuidsEqual(Parsed, kSpace));
  // In order: empty, one digit short, a last character that is not hexadecimal, a dash one place
  // late, and a trailing space.
  for (const char *Bad : {"", "03A6B6AB-E143-40F4-AFBA-2AEC8C3B9BC", "03A6B6AB-E143-40F4-AFBA-2AEC8C3B9BCX",
                          "03A6B6ABE-143-40F4-AFBA-2AEC8C3B9BC9", "03A6B6AB-E143-40F4-AFBA-2AEC8C3B9BC9 "}) {
    EXPECT_FALSE(ParseGuid(Bad, &Parsed)) << Bad;
  }
}

TEST(HobListBuilder, ListStartsWithTheHandOffHobAndEndsWithTheEndHob) {
  HobList Hobs;
  const uint8_t Data[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  ASSERT_TRUE(Hobs.AddGuidHob(kSpace, Data, sizeof(Data)));
  const auto *Bytes = static_cast<const uint8_t *>(Hobs.Start());
  EFI_HOB_GENERIC_HEADER Header;
  std::memcpy(&Header, Bytes, sizeof(Header));
  EXPECT_EQ(Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Header.HobLength, 56);
  // The last field of the 56-byte hand-off HOB, at offset 48, holds the address of the end HOB.
  uint64_t EndOfList;
  std::memcpy(&EndOfList, Bytes + 48, sizeof(EndOfList));

  std::memcpy(&Header, Bytes + 56, sizeof(Header));
  EXPECT_EQ(Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Header.HobLength, 40) << "24-byte header + 13 bytes, padded to 8";
  EXPECT_EQ(std::memcmp(Bytes + 56 + 8, &kSpace, sizeof(kSpace)), 0);
  EXPECT_EQ(std::memcmp(Bytes + 56 + 24, Data, sizeof(Data)), 0);

  // The end HOB follows at 56 + 40 = 96. SizeBytes below is also 96, so it leaves out the end HOB
  // itself.
  std::memcpy(&Header, Bytes + 96, sizeof(Header));
  EXPECT_EQ(Header.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(EndOfList, reinterpret_cast<uintptr_t>(Bytes + 96)) << "the hand-off HOB names the end HOB";
  EXPECT_EQ(Hobs.SizeBytes(), 96u);
}

TEST(HobListBuilder, AHobThatCannotFitIsRefusedAndTheListStaysWhole) {
  HobList Hobs;
  // 0xFFF8 is the largest multiple of 8 that 16 bits can hold, and 24 bytes of it go to the header
  // and GUID. One byte more would be padded to 0x10000, which no longer fits HobLength.
  std::vector<uint8_t> Big(0xFFF8 - 24 + 1);
  EXPECT_FALSE(Hobs.AddGuidHob(kSpace, Big.data(), Big.size())) << "HobLength is 16 bits";
  Big.resize(0xFFF8 - 24);
  EXPECT_TRUE(Hobs.AddGuidHob(kSpace, Big.data(), Big.size())) << "the largest that fits";
  size_t Added = 1;
  while (Hobs.AddGuidHob(kSpace, Big.data(), Big.size())) {
    // The bound keeps the loop from running forever if the builder never refused a HOB.
    ASSERT_LT(++Added, HobList::kCapacityBytes / 0xFFF8) << "the list must fill up";
  }
  const size_t Used = Hobs.SizeBytes();
  EFI_HOB_GENERIC_HEADER End;
  // The last add was refused, and the end HOB must still stand right behind the HOBs that were
  // accepted.
  std::memcpy(&End, static_cast<const uint8_t *>(Hobs.Start()) + Used, sizeof(End));
  EXPECT_EQ(End.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_TRUE(Hobs.Contains(static_cast<const uint8_t *>(Hobs.Start()) + Used, 8));
  // The end HOB is 8 bytes long, so a ninth byte lies outside the list.
  EXPECT_FALSE(Hobs.Contains(static_cast<const uint8_t *>(Hobs.Start()) + Used, 9));
}

TEST(PciSpace, AbsentFunctionsReadAllOnesAndObserversSeeEveryAccess) {
  PciConfigSpace Pci;
  PciRegisterFunction Lpc;
  Lpc.ReadOnly[0x44] = 0x7F;  // only bit 7 writable
  Pci.Attach(0, 31, 0, &Lpc);
  std::vector<PciConfigAccess> Seen;
  Pci.AddObserver([&](const PciConfigAccess &A) { Seen.push_back(A); });

  // Bits set in ReadOnly keep their old value, so writing 0xFF changes bit 7 alone and reads back
  // as 0x80.
  Pci.Write(0, 31, 0, 0x44, 1, 0xFF);
  EXPECT_EQ(Pci.Read(0, 31, 0, 0x44, 1), 0x80u);
  EXPECT_EQ(Pci.Read(0, 31, 2, 0x40, 2), 0xFFFFu) << "function 2 absent";
  // 0xFFE + 4 is 0x1002, past the end at 0x1000, so the whole read is answered with ones and not
  // just the part outside.
  EXPECT_EQ(Pci.Read(0, 31, 0, 0xFFE, 4), 0xFFFFFFFFu) << "runs past the 4 KiB space";
  EXPECT_EQ(Pci.Read(0, 31, 0, 0x44, 3), 0xFFFFFFu) << "not a PCI access width";
  Pci.Write(0, 31, 2, 0x40, 2, 0x501);  // goes nowhere
  // Two writes and four reads, including the ones that reached no function or were malformed.
  ASSERT_EQ(Seen.size(), 6u);
  EXPECT_TRUE(Seen[0].IsWrite);
  EXPECT_EQ(Seen[0].Device, 31);
  EXPECT_EQ(Seen[0].Offset, 0x44);
  EXPECT_EQ(Seen[2].Function, 2);
  EXPECT_EQ(Seen[2].Value, 0xFFFFu);
}

TEST(HostPlatformCurrent, TheNewestLivePlatformIsCurrent) {
  EXPECT_EQ(HostPlatform::CurrentOrNull(), nullptr);
  HostPlatform First;
  EXPECT_EQ(&HostPlatform::Current(), &First);
  EXPECT_EQ(FirmwareServices::Current(), &First.Services);
  {
    HostPlatform Second;
    EXPECT_EQ(&HostPlatform::Current(), &Second);
    EXPECT_EQ(FirmwareServices::Current(), &Second.Services);
  }
  // Second was destroyed at the end of the block, and both Current lookups have to fall back to
  // First together.
  EXPECT_EQ(&HostPlatform::Current(), &First) << "the earlier platform is current again";
  EXPECT_EQ(FirmwareServices::Current(), &First.Services);
  void *Found = nullptr;
  EFI_GUID SmmVariable = EFI_SMM_VARIABLE_PROTOCOL_GUID;
  EXPECT_EQ(First.Services.SmmProtocols.Locate(SmmVariable, &Found), EFI_SUCCESS)
      << "a host platform installs the SMM variable protocol";
  EXPECT_EQ(Found, &First.Services.SmmVariable);
}

// The DeathTest ending makes GoogleTest run this suite ahead of the others. The call dies in a
// child process, and its error output must contain the given text.
TEST(HostPlatformCurrentDeathTest, ReachingThePlatformWithNoneAliveStopsLoudly) {
  EXPECT_DEATH(HostPlatform::Current(), "no platform alive");
}

}  // namespace
}  // namespace host
