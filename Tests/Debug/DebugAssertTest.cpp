// A failed assertion leaves the driver as an error code carrying the 200-byte
// assertion record, shortened by the record's rules when the texts do not fit.
#include <gtest/gtest.h>

#include <cstring>

#include "IpmiInterface.h"
#include "Library/DebugLib.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Both GUIDs are kept as objects because the macros expand to brace initialisers, which cannot be
// passed to SameGuid directly.
const EFI_GUID kSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
const EFI_GUID kFileGuid = IPMI_INTERFACE_SMM_FILE_GUID;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

struct TruncationCase {
  const char *Shows;
  size_t FileNameLength;  // SIZE_MAX: NULL
  size_t DescriptionLength;
  std::string ExpectedFileName;
  // Counts the characters only, while ExpectedSize also counts the terminating zero of each text.
  size_t ExpectedDescriptionLength;
  size_t ExpectedSize;
};

void PrintTo(const TruncationCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

// These 19 characters go in front of the file name only when the whole record then still fits in
// 200 bytes. The constant must stay above kTruncations, whose rows copy it during static
// initialisation.
const std::string kPrefix = "[IpmiInterfaceSmm] ";

// The sums read as 40 bytes before the texts, then each text with its zero. 40 + 19 + 101 + 40 is
// exactly 200, so the prefix stays; one more description byte makes 201, the prefix goes, and 40 +
// 101 + 41 = 182 remains. With a 100-byte description, 200 - 141 leaves 59 bytes, 58 characters
// and the zero. A file name is cut at 158 characters because 40 + 159 leaves just one byte, the
// description's zero.
const TruncationCase kTruncations[] = {
    {"FitsWithTheModulePrefix", 13, 10, kPrefix + std::string(13, 'f'), 10, 40 + 19 + 14 + 11},
    {"ExactlyFillsTheBuffer", 100, 39, kPrefix + std::string(100, 'f'), 39, 200},
    {"OneByteOverDropsThePrefix", 100, 40, std::string(100, 'f'), 40, 40 + 101 + 41},
    {"DescriptionShortenedToWhatRemains", 100, 100, std::string(100, 'f'), 58, 200},
    {"FileNameLeavesOnlyTheDescriptionsZero", 158, 10, std::string(158, 'f'), 0, 200},
    {"FileNameTooLongIsCutTo159Bytes", 159, 10, std::string(158, 'f'), 0, 200},
    {"VeryLongTexts", 5000, 5000, std::string(158, 'f'), 0, 200},
    {"NullTextsAreEmpty", SIZE_MAX, SIZE_MAX, kPrefix, 0, 40 + 19 + 1 + 1},
};

class DebugAssertTest : public PlatformTest, public ::testing::WithParamInterface<TruncationCase> {};

// Calls DebugAssert directly instead of through ASSERT, so that the row chooses the text lengths,
// then checks the raw report and the decoded assertion separately.
TEST_P(DebugAssertTest, RecordsWhatFitsInTwoHundredBytes) {
  const TruncationCase &Case = GetParam();
  const std::string FileName(Case.FileNameLength == SIZE_MAX ? 0 : Case.FileNameLength, 'f');
  const std::string Description(Case.DescriptionLength == SIZE_MAX ? 0 : Case.DescriptionLength, 'd');
  // Taken before the call and compared at the end, so a pool buffer still held after the report
  // fails the test.
  const uint64_t PoolInUse = Platform().Services.SmmPool.BytesInUse;

  // The line number needs more than 16 bits, so a copy narrowed to 16 bits would show up as
  // 0x2345.
  DebugAssert(Case.FileNameLength == SIZE_MAX ? nullptr : FileName.c_str(), 0x12345,
              Case.DescriptionLength == SIZE_MAX ? nullptr : Description.c_str());

  ASSERT_EQ(Platform().StatusCodes.Reports().size(), 1u);
  const StatusCodeReport &Report = Platform().StatusCodes.Reports()[0];
  EXPECT_EQ(Report.Type, 0x90000002u);
  EXPECT_EQ(Report.Value, 0x03050007u);
  EXPECT_EQ(Report.Instance, 0u);
  EXPECT_TRUE(SameGuid(Report.CallerId, kFileGuid));
  EXPECT_TRUE(SameGuid(Report.DataType, kSpecificDataGuid));
  EXPECT_EQ(Report.HeaderSize, 20u);
  EXPECT_EQ(Report.Size, Case.ExpectedSize);
  // Has to stop the test on a mismatch, because the reads below index into Data. The shortest
  // expected record is 61 bytes, which covers the line number at bytes 20 to 23.
  ASSERT_EQ(Report.Data.size(), Case.ExpectedSize);
  uint32_t Line = 0;
  // The line number is the first field after the 20-byte header. It is copied out because a byte
  // buffer promises no alignment for a uint32_t.
  std::memcpy(&Line, Report.Data.data() + 20, sizeof(Line));
  EXPECT_EQ(Line, 0x12345u);
  // Both texts keep their terminating zero inside the record.
  EXPECT_EQ(Report.Data.back(), 0);

  ASSERT_EQ(Platform().StatusCodes.Asserts().size(), 1u);
  const AssertReport &Assert = Platform().StatusCodes.Asserts()[0];
  EXPECT_EQ(Assert.FileName, Case.ExpectedFileName);
  EXPECT_EQ(Assert.Description, std::string(Case.ExpectedDescriptionLength, 'd'));
  EXPECT_EQ(Assert.LineNumber, 0x12345u);
  EXPECT_EQ(Platform().Services.SmmPool.BytesInUse, PoolInUse);
}

INSTANTIATE_TEST_SUITE_P(Table, DebugAssertTest, ::testing::ValuesIn(kTruncations),
                         host::RowName);

class AssertMacroTest : public PlatformTest {};

// Shows that control returns from a failed ASSERT, and that the macro passes on the expression's
// text, the file and the line.
TEST_F(AssertMacroTest, FailedAssertionIsReportedAndTheCodeGoesOn) {
  const int Value = 2;
  bool Continued = false;
  ASSERT(Value == 1);
  // Must stay directly below the ASSERT, since its line is computed as one less than this one.
  const int AssertLine = __LINE__ - 1;
  Continued = true;

  EXPECT_TRUE(Continued);
  ASSERT_EQ(Platform().StatusCodes.Asserts().size(), 1u);
  const AssertReport &Assert = Platform().StatusCodes.Asserts()[0];
  EXPECT_EQ(Assert.Description, "Value == 1");
  EXPECT_EQ(Assert.LineNumber, static_cast<uint32_t>(AssertLine));
  // Holds only while the prefix fits: 200 - 40 - 19 - 11 for "Value == 1" and its zero leaves 130
  // bytes, so a __FILE__ longer than 129 characters would lose the prefix and fail here.
  EXPECT_EQ(Assert.FileName, kPrefix + __FILE__);
  EXPECT_TRUE(HasLine("ASSERT " + kPrefix + __FILE__ + "(" + std::to_string(AssertLine) + "): Value == 1"));
}

TEST_F(AssertMacroTest, HoldingAssertionReportsNothing) {
  const int Value = 1;
  ASSERT(Value == 1);
  // Looks at the reports of every type, not just the decoded assertions.
  EXPECT_TRUE(Platform().StatusCodes.Reports().empty());
}

TEST_F(AssertMacroTest, AssertEfiErrorPrintsTheStatusThenAsserts) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  ASSERT_EFI_ERROR(Status);
  // The comparison covers the whole output, including the empty line ahead of the status text. The
  // assertion's line is counted back from the last line of this statement, so reformatting it
  // means adjusting the 3.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"", "ASSERT_EFI_ERROR (Status = Not Found)",
                                                    "ASSERT " + kPrefix + __FILE__ + "(" +
                                                        std::to_string(__LINE__ - 3) + "): !EFI_ERROR (Status)"}));
}

struct PropertyCase {
  const char *Shows;
  // Bit 0x01 enables assertions; 0x06 clears it, and the failed condition then has no effect.
  uint8_t DebugPropertyMask;
  // Bit 0x02 lets error codes through; 0x05 clears it, so the assertion is evaluated but its
  // report is not sent.
  uint8_t StatusCodePropertyMask;
  bool Reported;
};

void PrintTo(const PropertyCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class AssertPropertyTest : public PlatformTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(AssertPropertyTest, BuildMasksDecide) {
  // Both masks must be set before the ASSERT below, which consults them when it runs.
  Platform().FixedAtBuild.PcdDebugPropertyMask = GetParam().DebugPropertyMask;
  Platform().FixedAtBuild.PcdReportStatusCodePropertyMask = GetParam().StatusCodePropertyMask;
  ASSERT(1 == 2);
  EXPECT_EQ(Platform().StatusCodes.Asserts().size(), GetParam().Reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AssertPropertyTest,
                         ::testing::Values(PropertyCase{"BuildValues", 0x07, 0x07, true},
                                           PropertyCase{"AssertionsNotEvaluated", 0x06, 0x07, false},
                                           PropertyCase{"ErrorCodesNotReported", 0x07, 0x05, false}),
                         host::RowName);

}  // namespace
}  // namespace host
