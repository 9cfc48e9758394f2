// ReportStatusCodeEx: the data header it builds, its argument assertions, and how
// it routes a code to the SMM status code protocol or the runtime one.
#include <gtest/gtest.h>

#include <cstring>

#include "IpmiInterface.h"
#include "Library/DebugLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Protocol/StatusCode.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Calls ReportStatusCodeEx with chosen data, types and protocols, then reads what the listener
// stored and what the call cost in pool allocations and protocol lookups. Most tests use the
// platform as PlatformTest boots it. The routing fixtures choose the installed protocols in their
// constructor, before the boot, and afterwards replace both locate functions with counting ones.
// The counters are globals because the service tables hold plain function pointers, so SetUp has
// to reset them for each test.
const EFI_GUID kSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
const EFI_GUID kFileGuid = IPMI_INTERFACE_SMM_FILE_GUID;
const EFI_GUID kCallerGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
const EFI_GUID kDataGuid = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kSmmStatusCodeGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
const EFI_GUID kRuntimeStatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

class ReportStatusCodeTest : public PlatformTest {
 protected:
  const std::vector<StatusCodeReport> &Reports() { return Platform().StatusCodes.Reports(); }
};

TEST_F(ReportStatusCodeTest, WrapsTheDataInTheStandardHeader) {
  const uint8_t Data[5] = {1, 2, 3, 4, 5};
  // Taken by value, so it keeps the figures from before the call while the live counters move on.
  const PoolAccounting Before = Platform().Services.SmmPool;

  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 0x01020304, 7, &kCallerGuid, &kDataGuid, Data, sizeof(Data)),
            EFI_SUCCESS);

  ASSERT_EQ(Reports().size(), 1u);
  const StatusCodeReport &R = Reports()[0];
  EXPECT_EQ(R.Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(R.Value, 0x01020304u);
  EXPECT_EQ(R.Instance, 7u);
  EXPECT_TRUE(SameGuid(R.CallerId, kCallerGuid));
  EXPECT_EQ(R.HeaderSize, 20u);
  EXPECT_EQ(R.Size, 5u);
  EXPECT_TRUE(SameGuid(R.DataType, kDataGuid));
  EXPECT_EQ(R.Data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(R.ViaSmm);
  // One 25-byte SMM pool buffer, freed before the call returned.
  EXPECT_EQ(Platform().Services.SmmPool.Allocations, Before.Allocations + 1);
  EXPECT_EQ(Platform().Services.SmmPool.Frees, Before.Frees + 1);
  EXPECT_EQ(Platform().Services.SmmPool.BytesInUse, Before.BytesInUse);
  // The peak may already have been higher before this test's call, so only a lower bound can be
  // checked: 20 header bytes plus 5 data bytes.
  EXPECT_GE(Platform().Services.SmmPool.PeakBytesInUse, Before.BytesInUse + 25);
}

TEST_F(ReportStatusCodeTest, MissingGuidsBecomeTheDefaults) {
  const uint32_t Data = 0xFEEDBEEF;
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 0x1, 0, nullptr, nullptr, &Data, sizeof(Data)), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_TRUE(SameGuid(Reports()[0].CallerId, kFileGuid));
  EXPECT_TRUE(SameGuid(Reports()[0].DataType, kSpecificDataGuid));
}

// One mismatch between data pointer and size, with the assertion text it must raise.
struct ArgumentCase {
  const char *Shows;
  bool NullData;
  UINTN Size;
  // The condition as text with NULL already expanded, so the string depends on how NULL is
  // defined.
  const char *Assertion;
};

void PrintTo(const ArgumentCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class ReportArgumentTest : public ReportStatusCodeTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The assertion is reported and execution goes on, so the call still returns success. The size
// sent is 0 even in the row that passes 16 with null data.
TEST_P(ReportArgumentTest, MismatchedDataAndSizeAssertAndTheCodeStillGoesOut) {
  const uint8_t Data[4] = {9, 9, 9, 9};
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 0x42, 0, nullptr, nullptr, GetParam().NullData ? nullptr : Data,
                               GetParam().Size),
            EFI_SUCCESS);
  ASSERT_EQ(Platform().StatusCodes.Asserts().size(), 1u);
  EXPECT_EQ(Platform().StatusCodes.Asserts()[0].Description, GetParam().Assertion);
  // The assertion's own code, then the code itself with no data copied.
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[1].Value, 0x42u);
  EXPECT_EQ(Reports()[1].Size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportArgumentTest,
    ::testing::Values(
        ArgumentCase{"NullDataWithASize", true, 16, "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"},
        ArgumentCase{"DataWithSizeZero", false, 0, "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"}),
    host::RowName);

TEST_F(ReportStatusCodeTest, FailedPoolAllocationLosesTheCode) {
  // From here on the SMM pool refuses the buffer each report needs, for the direct call and for
  // DEBUG alike.
  Platform().Services.AddPoolFailure(Platform().Services.SmmPool, {}, Built().Faults, "pool.failure[0]");
  const uint8_t Data = 1;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, &Data, 1), EFI_OUT_OF_RESOURCES);
  // DEBUG hands back no status, so the loss can be seen only in the empty report list.
  DEBUG((DEBUG_ERROR, "[Test] lost\n"));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ReportStatusCodeTest, DataTheHeaderCannotDescribeIsRefused) {
  // 0x10000 bytes is one more than the header's 16-bit size field can express.
  std::vector<uint8_t> Data(0x10000, 0x5A);
  const uint64_t Requests = Platform().Services.SmmPool.Requests;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, Data.data(), Data.size()),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Reports().empty());
  // Requests hasn't moved, so the size is refused before any pool memory is asked for.
  EXPECT_EQ(Platform().Services.SmmPool.Requests, Requests);

  // The largest size the field can hold is accepted. The limit applies to the data alone: with the
  // 20-byte header the buffer is 65555 bytes.
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, Data.data(), 0xFFFF), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].Size, 0xFFFFu);
  EXPECT_EQ(Reports()[0].Data, std::vector<uint8_t>(0xFFFF, 0x5A));
}

// One code type, the property mask in force and the status the call must return.
struct TypeCase {
  const char *Shows;
  EFI_STATUS_CODE_TYPE Type;
  // As the rows show, bit 0 lets progress codes out, bit 1 error codes and bit 2 debug codes.
  uint8_t PropertyMask;
  EFI_STATUS Expected;
};

void PrintTo(const TypeCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class ReportTypeTest : public ReportStatusCodeTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ReportTypeTest, PropertyMaskDecidesWhichTypesGoOut) {
  // Has to be set before the call, which checks the mask when it reports.
  Platform().FixedAtBuild.PcdReportStatusCodePropertyMask = GetParam().PropertyMask;
  const uint8_t Data = 1;
  EXPECT_EQ(ReportStatusCodeEx(GetParam().Type, 1, 0, nullptr, nullptr, &Data, 1), GetParam().Expected);
  // A refused type must also leave nothing at the listener, so the count is checked along with the
  // status.
  EXPECT_EQ(Reports().size(), GetParam().Expected == EFI_SUCCESS ? 1u : 0u);
}

// Each "Off" row clears just the bit of its own type. 0x90000002 carries severity in its high bits
// and the error type 2 in its low byte, so only the low part may decide the type. Type 0x04
// matches none of the three and stays unsupported although all three bits are set.
INSTANTIATE_TEST_SUITE_P(Table, ReportTypeTest,
                         ::testing::Values(TypeCase{"Progress", EFI_PROGRESS_CODE, 0x07, EFI_SUCCESS},
                                           TypeCase{"ProgressOff", EFI_PROGRESS_CODE, 0x06, EFI_UNSUPPORTED},
                                           TypeCase{"ErrorWithSeverity", 0x90000002, 0x07, EFI_SUCCESS},
                                           TypeCase{"ErrorOff", EFI_ERROR_CODE, 0x05, EFI_UNSUPPORTED},
                                           TypeCase{"Debug", EFI_DEBUG_CODE, 0x07, EFI_SUCCESS},
                                           TypeCase{"DebugOff", EFI_DEBUG_CODE, 0x03, EFI_UNSUPPORTED},
                                           TypeCase{"UnknownType", 0x04, 0x07, EFI_UNSUPPORTED}),
                         host::RowName);

// Lookups of the status code protocols, counted on the way to the real services.
uint64_t gSmmLookups = 0;
uint64_t gRuntimeLookups = 0;
// The platform's own locate functions, which the counting ones call so that lookups still give
// real results.
EFI_SMM_LOCATE_PROTOCOL gRealSmmLocate = nullptr;
EFI_LOCATE_PROTOCOL gRealBootLocate = nullptr;

// Counts only lookups of the SMM status code protocol; other protocols pass through uncounted.
EFI_STATUS EFIAPI CountingSmmLocate(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (SameGuid(*Protocol, kSmmStatusCodeGuid)) {
    gSmmLookups++;
  }
  return gRealSmmLocate(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI CountingBootLocate(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (SameGuid(*Protocol, kRuntimeStatusCodeGuid)) {
    gRuntimeLookups++;
  }
  return gRealBootLocate(Protocol, Registration, Interface);
}

// Which of the two status code protocols is present when the driver loads.
struct RouteOptions {
  bool Smm;
  bool Runtime;
};

class StatusCodeRoutingTest : public PlatformTest, public ::testing::WithParamInterface<RouteOptions> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam works here, and
  // the description is ready before SetUp boots the platform.
  StatusCodeRoutingTest() {
    Description.SmmStatusCode = GetParam().Smm ? ProtocolPresence::AtLoad : ProtocolPresence::Absent;
    Description.RuntimeStatusCode = GetParam().Runtime ? ProtocolPresence::AtLoad : ProtocolPresence::Absent;
  }
  void SetUp() override {
    PlatformTest::SetUp();
    // Reset after the base SetUp, so the counts start at the test body and carry nothing over from
    // an earlier test.
    gSmmLookups = gRuntimeLookups = 0;
    // The original pointers must be saved before they are replaced. Saved afterwards, the counting
    // functions would call themselves without end.
    gRealSmmLocate = Platform().Services.Smst.SmmLocateProtocol;
    gRealBootLocate = Platform().Services.BootServices.LocateProtocol;
    Platform().Services.Smst.SmmLocateProtocol = CountingSmmLocate;
    Platform().Services.BootServices.LocateProtocol = CountingBootLocate;
  }
  // Each line ends in a break, so one call makes one report and one finished line. Numbering
  // starts at 0 on every call.
  void PrintLines(int Count) {
    for (int Line = 0; Line < Count; Line++) {
      DEBUG((DEBUG_INFO, "[Test] line %d\n", Line));
    }
  }
};

class SmmRouteTest : public StatusCodeRoutingTest {};

// The first print finds the protocol and the next two reuse it, giving one lookup for three
// reports. With both protocols present the SMM one wins and the runtime one isn't even looked up.
// Expecting exactly one lookup in every row also means that a pointer kept by one test mustn't
// survive into the next.
TEST_P(SmmRouteTest, SmmProtocolIsLookedUpOnceAndKept) {
  PrintLines(3);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"[Test] line 0", "[Test] line 1", "[Test] line 2"}));
  EXPECT_EQ(gSmmLookups, 1u);
  EXPECT_EQ(gRuntimeLookups, 0u);
  EXPECT_EQ(Platform().StatusCodes.SmmReports, 3u);
  EXPECT_EQ(Platform().StatusCodes.RuntimeReports, 0u);
}

// A listener told that nobody reads its reports still counts them, and keeps, formats
// and hands on nothing; turned back on, it keeps the next ones.
TEST_P(SmmRouteTest, ReportsNobodyReadsAreCountedButNeitherFormattedNorKept) {
  int SinkCalls = 0;
  Platform().StatusCodes.AddSink([&SinkCalls](const DebugLine &) { SinkCalls++; });
  Platform().StatusCodes.KeepReports = false;
  PrintLines(2);
  EXPECT_EQ(Platform().StatusCodes.SmmReports, 2u);
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_TRUE(Platform().StatusCodes.Reports().empty());
  EXPECT_EQ(SinkCalls, 0);

  Platform().StatusCodes.KeepReports = true;
  PrintLines(1);
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Test] line 0"});
  EXPECT_EQ(Platform().StatusCodes.Reports().size(), 1u);
  EXPECT_EQ(SinkCalls, 1);
}

// Both rows have the SMM protocol, so the Runtime flag alone is enough to give each test a unique
// name.
INSTANTIATE_TEST_SUITE_P(Routes, SmmRouteTest, ::testing::Values(RouteOptions{true, false}, RouteOptions{true, true}),
                         [](const auto &Info) { return std::string(Info.param.Runtime ? "AlsoRuntime" : "SmmOnly"); });

class RuntimeRouteTest : public StatusCodeRoutingTest {};

// A missing SMM protocol isn't remembered: each print searches for it again and then looks up the
// runtime protocol, making three lookups of each kind.
TEST_P(RuntimeRouteTest, RuntimeProtocolServesWhileTheSmmLookupIsRetriedEachCall) {
  PrintLines(3);
  EXPECT_EQ(DebugLines().size(), 3u);
  EXPECT_EQ(gSmmLookups, 3u);
  EXPECT_EQ(gRuntimeLookups, 3u);
  EXPECT_EQ(Platform().StatusCodes.RuntimeReports, 3u);

  // Once the SMM protocol appears, it takes over for good.
  Platform().StatusCodes.InstallSmmProtocol(Platform().Services);
  // The first of these prints makes the fourth SMM lookup and succeeds; the second uses the kept
  // pointer. The runtime count stays at 3, and both routes feed the same line list, so it grows
  // from 3 to 5.
  PrintLines(2);
  EXPECT_EQ(DebugLines().size(), 5u);
  EXPECT_EQ(gSmmLookups, 4u);
  EXPECT_EQ(gRuntimeLookups, 3u);
  EXPECT_EQ(Platform().StatusCodes.SmmReports, 2u);
}

INSTANTIATE_TEST_SUITE_P(Routes, RuntimeRouteTest, ::testing::Values(RouteOptions{false, true}));

class NoRouteTest : public StatusCodeRoutingTest {};

// The direct call and the two prints each try both protocols, which gives three lookups of each
// kind. The direct call returns EFI_UNSUPPORTED, while the prints leave no trace at all.
TEST_P(NoRouteTest, WithoutAnyProtocolCodesAreUnsupportedAndLinesVanish) {
  const uint8_t Data = 1;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, &Data, 1), EFI_UNSUPPORTED);
  PrintLines(2);
  EXPECT_TRUE(Platform().StatusCodes.Reports().empty());
  EXPECT_EQ(gSmmLookups, 3u);
  EXPECT_EQ(gRuntimeLookups, 3u);
}

INSTANTIATE_TEST_SUITE_P(Routes, NoRouteTest, ::testing::Values(RouteOptions{false, false}));

}  // namespace
}  // namespace host
