// The POST error record against the PCD database: the bit of each error kind, the
// per-DIMM maps, the updated flag, unknown codes, repeats and failing writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IpmiInterface.h"
#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

// Gives each test a PCD database with the error map, the updated flag and the per-DIMM maps all at
// zero, and reads them back after RecordBiosPostError or the Update functions have run. ErrorMap,
// Updated and DimmMaps together show the whole recorded state, so tests compare complete values
// and notice stray bits too. Entries are set up with Define, which does not raise SetCount, so
// that counter covers only writes made by the code under test.
class PostErrorRecord : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The entries as the platform declares them, all clear.
    Pcds().Define(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN, PcdWidth::Bool, 0);
    Pcds().Define(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN, PcdWidth::Uint64, 0);
    // Runs through three adjacent families of eight maps: disabled at tokens 8 to 15,
    // initialisation warning at 16 to 23, configuration problem at 24 to 31. The loop relies on
    // their having no gap between them.
    for (uint64_t Token = PCD_DIMM_DISABLE_MAP0_TOKEN; Token <= PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN + 7; Token++) {
      Pcds().Define(gPostErrorTokenSpaceGuid, Token, PcdWidth::Uint64, 0);
    }
  }

  PcdDatabase &Pcds() { return Platform().Pcds; }
  uint64_t Get(uint64_t Token) { return Pcds().Get(gPostErrorTokenSpaceGuid, Token); }
  uint64_t ErrorMap() { return Get(PCD_ERROR_RECORD_MAP_TOKEN); }
  bool Updated() { return Get(PCD_ERROR_RECORD_UPDATED_TOKEN) != 0; }
  // Every per-DIMM entry that is not zero, as token -> value.
  std::map<uint64_t, uint64_t> DimmMaps() {
    // Leaves out zero entries so that an expected value lists just the maps that changed, while a
    // write to a wrong map still makes the comparison fail.
    std::map<uint64_t, uint64_t> Set;
    for (uint64_t Token = PCD_DIMM_DISABLE_MAP0_TOKEN; Token <= PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN + 7; Token++) {
      if (Get(Token) != 0) {
        Set[Token] = Get(Token);
      }
    }
    return Set;
  }
};

struct CodeCase {
  const char *Shows;
  // The low byte comes first, as in the call. For the DIMM families it is the DIMM number.
  uint8_t Lsb;
  uint8_t Msb;
  // The expected value of the whole error map, not just a bit to look for, as the map starts at
  // zero.
  uint64_t ErrorBit;
  std::map<uint64_t, uint64_t> DimmMaps;
};
// Found by googletest through argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const CodeCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class PostErrorCodes : public PostErrorRecord, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(PostErrorCodes, SetsTheKindsBitTheDimmsBitAndTheUpdatedFlag) {
  const CodeCase &Case = GetParam();
  RecordBiosPostError(Case.Lsb, Case.Msb);
  EXPECT_EQ(ErrorMap(), Case.ErrorBit) << Case.Shows;
  EXPECT_TRUE(Updated()) << Case.Shows;
  EXPECT_EQ(DimmMaps(), Case.DimmMaps) << Case.Shows;
}

// A DIMM number splits into map number / 32 and bit number % 32. For 0x41, which is 65, that is
// map 2 and bit 1, so token 24 + 2 = 26 holds 2. For 0xFF it is map 7 and bit 31, so token 16 + 7
// = 23. The error bit does not follow from the code: 0xA1 with 0x0E gives 0x1000, but 0x0F gives
// 0x40000.
INSTANTIATE_TEST_SUITE_P(
    Table, PostErrorCodes,
    ::testing::Values(CodeCase{"legacy option ROM", 0xD5, 0x00, 0x1, {}},
                      CodeCase{"password cleared", 0x03, 0xA1, 0x2, {}},
                      CodeCase{"CMOS cleared", 0x04, 0xA1, 0x4, {}},
                      CodeCase{"BMC no response", 0x05, 0xA1, 0x8, {}},
                      CodeCase{"BMC self test", 0x06, 0xA1, 0x10, {}},
                      CodeCase{"board config", 0x07, 0xA1, 0x20, {}},
                      CodeCase{"bad date time", 0x08, 0xA1, 0x40, {}},
                      CodeCase{"FRU field", 0x09, 0xA1, 0x80, {}},
                      CodeCase{"BIOS image", 0x0A, 0xA1, 0x100, {}},
                      CodeCase{"TPM", 0x0B, 0xA1, 0x200, {}},
                      CodeCase{"DMI speed", 0x0C, 0xA1, 0x400, {}},
                      CodeCase{"Redfish interface", 0x0D, 0xA1, 0x800, {}},
                      CodeCase{"Redfish HTTP", 0x0E, 0xA1, 0x1000, {}},
                      CodeCase{"DIMM 5 disabled", 0x05, 0xA0, 0x2000, {{8, 1u << 5}}},
                      CodeCase{"DIMM 0 disabled", 0x00, 0xA0, 0x2000, {{8, 1u << 0}}},
                      CodeCase{"DIMM 32 warning: map 1", 0x20, 0xA2, 0x4000, {{17, 1u << 0}}},
                      CodeCase{"DIMM 255 warning: map 7 bit 31", 0xFF, 0xA2, 0x4000, {{23, 1u << 31}}},
                      CodeCase{"DIMM 65 configuration: map 2 bit 1", 0x41, 0xA3, 0x8000, {{26, 1u << 1}}},
                      CodeCase{"MCDRAM", 0x00, 0xA4, 0x10000, {}},
                      CodeCase{"DIMM population", 0xFF, 0xA8, 0x20000, {}},
                      CodeCase{"chassis SKU", 0x0F, 0xA1, 0x40000, {}}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(PostErrorRecord, TheTableHoldsNineteenRowsOfOneBitEachWithTheirMessages) {
  // Listed in row order, because the index is also the bit number of the error.
  const char16_t *Messages[POST_ERROR_TABLE_ROWS] = {u"Legacy OPROM no space",
                                                     u"Password cleared by jumper",
                                                     u"CMOS/NVRAM configuration cleared",
                                                     u"BMC Failed (No Response)",
                                                     u"BMC Failed (Self Test Fail)",
                                                     u"MB-Board-CONFIG not implement",
                                                     u"BAD Date Time detected",
                                                     u"FP FRU - PD Custom Field 1 not implement",
                                                     u"BIOS image corruption",
                                                     u"TPM Selftest Fail",
                                                     u"DMI speed configuration problem",
                                                     u"Redfish Host Interface connection failed",
                                                     u"Redfish HTTP transportation failed",
                                                     u"DIMM disabled",
                                                     u"DIMM initialization warning",
                                                     u"DIMM configuration got problem",
                                                     u"MCDRAM initialization fail",
                                                     u"Invalid DIMM Population",
                                                     u"Chassis SKU ID not implement"};
  for (size_t Row = 0; Row < POST_ERROR_TABLE_ROWS; Row++) {
    // Ties position to bit: row 13 must hold 0x2000 and the last, row 18, 0x40000. Inserting a row
    // in the middle would move every later bit.
    EXPECT_EQ(gPostErrorTable[Row].ErrorBit, 1ull << Row) << Row;
    EXPECT_EQ(std::u16string(gPostErrorTable[Row].Message), std::u16string(Messages[Row])) << Row;
    // The three DIMM rows accept all 256 low bytes as DIMM numbers; the others match one exact
    // code.
    EXPECT_EQ(gPostErrorTable[Row].LsbPostCodeCount, Row >= 13 && Row <= 15 ? 256 : 1) << Row;
  }
}

TEST_F(PostErrorRecord, UnknownCodesOnlyPrint) {
  // Near misses: 0x10 and 0x02 lie just outside the known 0xA1 codes, 0xA4 and 0xA8 are paired
  // with a low byte they do not accept, and 0xD5 is known only with a high byte of 0x00.
  const std::pair<uint8_t, uint8_t> Codes[] = {{0x10, 0xA1}, {0x01, 0xA4}, {0xD5, 0x01}, {0x02, 0xA1}, {0x00, 0xA8}};
  for (auto [Lsb, Msb] : Codes) {
    RecordBiosPostError(Lsb, Msb);
  }
  EXPECT_EQ(Pcds().SetCount, 0u) << "no entry written, not even a per-DIMM one";
  EXPECT_EQ(ErrorMap(), 0u);
  EXPECT_TRUE(HasLine("[RecordBiosPostError] This error code doesn't be handled , MsbPostCode: 0xa1, "
                      "LsbPostCode: 0x10"));
  // The high byte 0x01 is printed without padding, as 0x1.
  EXPECT_TRUE(HasLine("[RecordBiosPostError] This error code doesn't be handled , MsbPostCode: 0x1, "
                      "LsbPostCode: 0xd5"));
}

TEST_F(PostErrorRecord, ARepeatChangesNothing) {
  RecordBiosPostError(0x05, 0xA1);
  // Read after the first call, whose own writes are expected; the repeat must add none.
  const uint64_t Sets = Pcds().SetCount;
  RecordBiosPostError(0x05, 0xA1);
  EXPECT_EQ(Pcds().SetCount, Sets);
  EXPECT_EQ(ErrorMap(), 0x8u);
}

TEST_F(PostErrorRecord, ASecondDimmOfARecordedKindStillGetsItsBit) {
  RecordBiosPostError(0x05, 0xA0);
  const uint64_t Sets = Pcds().SetCount;
  RecordBiosPostError(0x06, 0xA0);
  // The kind's bit and the updated flag are already set by the first DIMM, so they need no write.
  // An early return on a known kind would lose this DIMM.
  EXPECT_EQ(Pcds().SetCount, Sets + 1) << "only the per-DIMM map is written";
  // DIMMs 5 and 6 share map 0: 0x20 | 0x40 = 0x60.
  EXPECT_EQ(DimmMaps(), (std::map<uint64_t, uint64_t>{{8, 0x60}}));
  EXPECT_EQ(ErrorMap(), 0x2000u);
}

TEST_F(PostErrorRecord, BitsAreOnlyAdded) {
  // Starts with bits from other errors so that a plain assignment would be noticed: 0xF0 | 0x8000
  // must give 0x80F0.
  Pcds().Define(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN, PcdWidth::Uint64, 0xF0);
  Pcds().Define(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN, PcdWidth::Bool, 1);
  // Token 26 is the map that DIMM 65 falls into; its bit 0 is set beforehand and bit 1 is added,
  // giving 3.
  Pcds().Define(gPostErrorTokenSpaceGuid, 26, PcdWidth::Uint64, 0x1);
  const uint64_t Sets = Pcds().SetCount;
  RecordBiosPostError(0x41, 0xA3);
  EXPECT_EQ(ErrorMap(), 0x80F0u);
  EXPECT_EQ(Get(26), 0x3u);
  EXPECT_EQ(Pcds().SetCount, Sets + 2) << "the updated flag, already set, is not written";
}

TEST_F(PostErrorRecord, AFailedMapWriteLeavesTheUpdatedFlagAlone) {
  Pcds().FailSetOf(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN, EFI_OUT_OF_RESOURCES);
  RecordBiosPostError(0x05, 0xA1);
  EXPECT_TRUE(HasLine("[RecordBiosPostError] Fail to add 0x8 to PcdErrorRecordMap, Status : Out of Resources"));
  // The flag announces a change in the map, so it must wait until the map write has succeeded.
  EXPECT_FALSE(Updated());
  EXPECT_EQ(ErrorMap(), 0u);
}

TEST_F(PostErrorRecord, AFailedDimmMapWriteDoesNotStopTheRecord) {
  // Map 7 of this family is where DIMM 255 lands, so this is exactly the write the next call
  // attempts.
  Pcds().FailSetOf(gPostErrorTokenSpaceGuid, PCD_DIMM_INIT_FAIL_MAP0_TOKEN + 7, EFI_DEVICE_ERROR);
  RecordBiosPostError(0xFF, 0xA2);
  EXPECT_TRUE(HasLine("[UpdateDimmInitFailMap] Fail to add 0x80000000 to map record, Status : Device Error"));
  // The kind is still recorded although the DIMM's own bit could not be.
  EXPECT_EQ(ErrorMap(), 0x4000u);
  EXPECT_TRUE(Updated());
}

TEST_F(PostErrorRecord, EachFamilyNamesItselfWhenItsWriteFails) {
  Pcds().FailSetOf(gPostErrorTokenSpaceGuid, PCD_DIMM_DISABLE_MAP0_TOKEN, EFI_DEVICE_ERROR);
  Pcds().FailSetOf(gPostErrorTokenSpaceGuid, PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN + 1, EFI_DEVICE_ERROR);
  // Arguments are map number and bit number: map 0 with bit 4 gives the 0x10 in the message, and
  // map 1 with bit 0 gives 0x1.
  UpdateDimmDisableMap(0, 4);
  UpdateDimmConfigProblemMap(1, 0);
  EXPECT_TRUE(HasLine("[UpdateDimmDisableMap] Fail to add 0x10 to map record, Status : Device Error"));
  EXPECT_TRUE(HasLine("[UpdateDimmConfigProblemMap] Fail to add 0x1 to map record, Status : Device Error"));
}

TEST_F(PostErrorRecord, AMapNumberAboveSevenOrABitAbove31DoesNothing) {
  // Without the limit, map 8 of this family would be token 8 + 8 = 16, the first map of the next
  // family, and would mark a DIMM under the wrong kind.
  UpdateDimmDisableMap(8, 0);
  UpdateDimmDisableMap(0, 32);
  UpdateDimmInitFailMap(200, 3);
  UpdateDimmConfigProblemMap(8, 31);
  EXPECT_EQ(Pcds().SetCount, 0u);
  // The highest pair still accepted, token 24 + 7 = 31, shows that the limits are not one too low.
  UpdateDimmConfigProblemMap(7, 31);
  EXPECT_EQ(DimmMaps(), (std::map<uint64_t, uint64_t>{{31, 0x80000000u}}));
}

}  // namespace
}  // namespace host
