// The listener's formatter follows the firmware print library's conventions.
#include <gtest/gtest.h>

#include <cstdarg>

#include "Guid/DebugMessageConfig.h"
#include "Platform/StatusCode.h"
#include "Support/RowName.h"

namespace host {
namespace {

// Checks FormatEdkPrint against a table of format strings and StatusName against a table of status
// codes, comparing exact text. Print turns a variadic call into the va_list the formatter takes.
// The table rows call it while the test cases are being generated, so each row stores finished
// text and the test body only compares two strings.
std::string Print(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  std::string Text = FormatEdkPrint(Format, Args);
  va_end(Args);
  return Text;
}

// Here %s takes a CHAR16 string and %a a char string, unlike C's printf, so the argument type has
// to match the letter.
const CHAR16 kWide[] = u"Wide";
const EFI_GUID kGuid = DEBUG_MESSAGE_CONFIG_GUID;

// One row of the formatter table. Variadic arguments can't be kept in a struct, so Actual holds
// the text already formatted.
struct FormatCase {
  const char *Shows;
  std::string Actual;
  const char *Expected;
};

// GoogleTest finds this function through the namespace of FormatCase and calls it when it prints a
// parameter, so it must stay in the same namespace as the struct.
void PrintTo(const FormatCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

class EdkPrintTest : public ::testing::TestWithParam<FormatCase> {};

// Actual is a std::string, so this compares characters. With two const char pointers EXPECT_EQ
// would compare addresses.
TEST_P(EdkPrintTest, Formats) { EXPECT_EQ(GetParam().Actual, GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, EdkPrintTest,
    ::testing::Values(
        FormatCase{"AsciiString", Print("[%a]", "IpmiInterfaceSmm"), "[IpmiInterfaceSmm]"},
        FormatCase{"Utf16String", Print("%s", kWide), "Wide"},
        FormatCase{"Character", Print("%c%c", 'O', 'K'), "OK"},
        FormatCase{"SignedDecimal", Print("%d %i", -5, 42), "-5 42"},
        FormatCase{"DecimalReads32Bits", Print("%d", 0xFFFFFFFFu), "-1"},
        FormatCase{"Unsigned", Print("%u", 4000000000u), "4000000000"},
        FormatCase{"Long", Print("%ld %lu %Ld", -5000000000LL, 18446744073709551615ULL, 1LL << 40),
                   "-5000000000 18446744073709551615 1099511627776"},
        FormatCase{"HexLowerAndUpper", Print("%x %X", 0xABu, 0xABu), "ab AB"},
        FormatCase{"UpperHexPadsWithZeros", Print("%4X", 0xABu), "00AB"},
        FormatCase{"ZeroPaddedHexByte", Print("%02x %02x", 5u, 0x118u), "05 118"},
        FormatCase{"LongHex", Print("%lx %016lX", 0x123456789ABULL, 0xCAFEULL), "123456789ab 000000000000CAFE"},
        FormatCase{"WidthAndLeftJustify", Print("[%4d][%-4x][%04d]", 42, 5u, -42), "[  42][5   ][-042]"},
        FormatCase{"StringWidthAndPrecision", Print("[%5a][%-5a][%.2a]", "ab", "ab", "abcd"),
                   "[   ab][ab   ][ab]"},
        FormatCase{"WidthFromArgument", Print("[%*d]", 5, 42), "[   42]"},
        FormatCase{"CommaGroups", Print("%,d", 1234567), "1,234,567"},
        FormatCase{"Pointer", Print("%p", reinterpret_cast<void *>(0x1234)), "0000000000001234"},
        FormatCase{"Guid", Print("%g", &kGuid), "091aae73-6d75-479e-8d16-8e38d8c858c6"},
        FormatCase{"Status", Print("%r / %r", EFI_SUCCESS, EFI_NOT_FOUND), "Success / Not Found"},
        FormatCase{"PercentSign", Print("100%%"), "100%"},
        FormatCase{"NullAsciiString", Print("%a", static_cast<const char *>(nullptr)), "<null string>"},
        FormatCase{"NullUtf16String", Print("%s", static_cast<const CHAR16 *>(nullptr)), "<null string>"},
        FormatCase{"NullGuid", Print("%g", static_cast<const EFI_GUID *>(nullptr)), "<null guid>"},
        FormatCase{"NullFormat", Print(nullptr), "<null format>"},
        FormatCase{"UnknownConversionShownAsWritten", Print("%q %d", 7), "%q 7"},
        FormatCase{"TrailingPercentEndsTheText", Print("abc%"), "abc"},
        FormatCase{"HugeWidthIsCapped", std::to_string(Print("%*d", -1, 7).size()) + " " +
                                            std::to_string(Print("%99999999999999999999d", 7).size()),
                   "4096 4096"},
        FormatCase{"NoArgumentListReadsZeros", FormatEdkPrintWithoutArguments("%a %d %r"),
                   "<null string> 0 Success"}),
    host::RowName);

// One status code and its expected text. It has no PrintTo and its suite passes no name function,
// so GoogleTest numbers these tests instead of naming them.
struct StatusCase {
  EFI_STATUS Status;
  const char *Name;
};

class StatusNameTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusNameTest, NamesTheStatus) { EXPECT_EQ(StatusName(GetParam().Status), GetParam().Name); }

// The spelling is exact, including uneven capitals such as "Time out" next to "Not Found", and %r
// in debug lines shows the same names. A code without a name appears as 16 hex digits:
// ENCODE_ERROR(29) is the top bit plus 0x1D, giving 800000000000001D, and ENCODE_WARNING(99)
// leaves the top bit clear, giving 0000000000000063. ENCODE_ERROR(0) is the top bit alone and must
// not read as Success.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusNameTest,
    ::testing::Values(
        StatusCase{EFI_SUCCESS, "Success"}, StatusCase{EFI_LOAD_ERROR, "Load Error"},
        StatusCase{EFI_INVALID_PARAMETER, "Invalid Parameter"}, StatusCase{EFI_UNSUPPORTED, "Unsupported"},
        StatusCase{EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"}, StatusCase{EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
        StatusCase{EFI_NOT_READY, "Not Ready"}, StatusCase{EFI_DEVICE_ERROR, "Device Error"},
        StatusCase{EFI_WRITE_PROTECTED, "Write Protected"}, StatusCase{EFI_OUT_OF_RESOURCES, "Out of Resources"},
        StatusCase{EFI_VOLUME_CORRUPTED, "Volume Corrupt"}, StatusCase{EFI_VOLUME_FULL, "Volume Full"},
        StatusCase{EFI_NO_MEDIA, "No Media"}, StatusCase{EFI_MEDIA_CHANGED, "Media changed"},
        StatusCase{EFI_NOT_FOUND, "Not Found"}, StatusCase{EFI_ACCESS_DENIED, "Access Denied"},
        StatusCase{EFI_NO_RESPONSE, "No Response"}, StatusCase{EFI_NO_MAPPING, "No mapping"},
        StatusCase{EFI_TIMEOUT, "Time out"}, StatusCase{EFI_NOT_STARTED, "Not started"},
        StatusCase{EFI_ALREADY_STARTED, "Already started"}, StatusCase{EFI_ABORTED, "Aborted"},
        StatusCase{EFI_ICMP_ERROR, "ICMP Error"}, StatusCase{EFI_TFTP_ERROR, "TFTP Error"},
        StatusCase{EFI_PROTOCOL_ERROR, "Protocol Error"},
        StatusCase{EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
        StatusCase{EFI_SECURITY_VIOLATION, "Security Violation"}, StatusCase{EFI_CRC_ERROR, "CRC Error"},
        StatusCase{EFI_END_OF_MEDIA, "End of Media"}, StatusCase{EFI_END_OF_FILE, "End of File"},
        StatusCase{EFI_INVALID_LANGUAGE, "Invalid Language"}, StatusCase{EFI_COMPROMISED_DATA, "Compromised Data"},
        StatusCase{EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"}, StatusCase{EFI_HTTP_ERROR, "HTTP Error"},
        StatusCase{EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
        StatusCase{EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
        StatusCase{EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
        StatusCase{EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
        StatusCase{EFI_WARN_STALE_DATA, "Warning Stale Data"}, StatusCase{EFI_WARN_FILE_SYSTEM, "Warning File System"},
        StatusCase{EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
        // Codes without a name show their value.
        StatusCase{ENCODE_ERROR(29), "800000000000001D"}, StatusCase{ENCODE_ERROR(0), "8000000000000000"},
        StatusCase{ENCODE_WARNING(99), "0000000000000063"}));

}  // namespace
}  // namespace host
