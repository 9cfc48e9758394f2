// Debug lines with hostile arguments in the driver's own formats: integers of any
// value, any EFI_STATUS (unknown codes and warnings too), a name of any bytes and
// length, or NULL. Each line goes the driver's whole way (DebugPrint, the status
// code, the listener's formatter) and must come out as exactly one line that reads
// as the same format rendered here from the same arguments.
//
// Input layout: byte 0 picks the format, then 8 bytes per integer argument (64-bit,
// little endian; a 32-bit conversion takes the low half), then for %a a length byte
// (FFh: NULL) and that many name bytes.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "Library/DebugLib.h"
#include "Platform/StatusCode.h"
#include "Support/FuzzSupport.h"

namespace {

using host::fuzz::ByteSource;

// The driver's conversions in formats it prints (%a names the caller).
enum class Shape { TwoInts, Status, TwoHexBytes, HexAndStatus, Int64AndByte, WordAndInt64, TwoHex };
struct Format {
  const char *Text;
  Shape Arguments;
};
constexpr Format kFormats[] = {
    {"[IpmiInterfaceCommon] MultiInterfaceNumber %d InSmm %d\n", Shape::TwoInts},
    {"[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: %r\n", Shape::Status},
    {"  Request (%02x, %02x)\n", Shape::TwoHexBytes},
    {"[%a] Fail to add 0x%lx to map record, Status : %r\n", Shape::HexAndStatus},
    {"[%a] TSC frequency %ld Hz from CPUID leaf %02x\n", Shape::Int64AndByte},
    {"[%a] ACPI PM timer at port %04x did not pass its target within %ld TSC ticks\n", Shape::WordAndInt64},
    {"[%a] This error code doesn't be handled , MsbPostCode: 0x%x, LsbPostCode: 0x%x\n", Shape::TwoHex},
};

uint64_t Next64(ByteSource &Input) {
  uint64_t Value = 0;
  for (int Byte = 0; Byte < 8; Byte++) {
    Value |= (uint64_t)Input.Next(0) << (8 * Byte);
  }
  return Value;
}

std::string Printf(const char *Format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  char Buffer[512];
  int Length = std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
  va_end(Args);
  return std::string(Buffer, Length < 0 ? 0 : (size_t)Length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const Format &F = kFormats[Input.Next(0) % (sizeof(kFormats) / sizeof(kFormats[0]))];
  const uint64_t A = Next64(Input);
  const uint64_t B = Next64(Input);
  const uint8_t NameLength = Input.Next(0);
  std::vector<uint8_t> NameBytes = Input.Take(NameLength == 0xFF ? 0 : NameLength);
  // A name ends at its first zero byte, as a C string does.
  std::string Name(NameBytes.begin(), NameBytes.end());
  Name = Name.substr(0, Name.find('\0'));
  const char *NameArgument = (NameLength == 0xFF) ? nullptr : Name.c_str();
  const std::string Shown = (NameArgument == nullptr) ? "<null string>" : Name;
  const uint32_t A32 = (uint32_t)A, B32 = (uint32_t)B;

  host::fuzz::BootedPlatform &Booted = host::fuzz::BootedPlatform::ForInput(true);
  std::string Expected;
  switch (F.Arguments) {
    case Shape::TwoInts:
      DebugPrint(DEBUG_INFO, F.Text, (int)A32, (int)B32);
      Expected = Printf("[IpmiInterfaceCommon] MultiInterfaceNumber %d InSmm %d", (int)A32, (int)B32);
      break;
    case Shape::Status:
      DebugPrint(DEBUG_INFO, F.Text, (EFI_STATUS)A);
      Expected = "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: " + host::StatusName((EFI_STATUS)A);
      break;
    case Shape::TwoHexBytes:
      DebugPrint(DEBUG_INFO, F.Text, (UINT8)A, (UINT8)B);
      Expected = Printf("  Request (%02x, %02x)", (unsigned)(UINT8)A, (unsigned)(UINT8)B);
      break;
    case Shape::HexAndStatus:
      DebugPrint(DEBUG_ERROR, F.Text, NameArgument, A, (EFI_STATUS)B);
      Expected = "[" + Shown + "]" + Printf(" Fail to add 0x%" PRIx64 " to map record, Status : ", A) +
                 host::StatusName((EFI_STATUS)B);
      break;
    case Shape::Int64AndByte:
      DebugPrint(DEBUG_INFO, F.Text, NameArgument, A, (UINT32)(UINT8)B);
      Expected = "[" + Shown + "]" + Printf(" TSC frequency %" PRId64 " Hz from CPUID leaf %02x", (int64_t)A,
                                            (unsigned)(UINT8)B);
      break;
    case Shape::WordAndInt64:
      DebugPrint(DEBUG_ERROR, F.Text, NameArgument, (UINT32)(UINT16)A, B);
      Expected = "[" + Shown + "]" +
                 Printf(" ACPI PM timer at port %04x did not pass its target within %" PRId64 " TSC ticks",
                        (unsigned)(UINT16)A, (int64_t)B);
      break;
    case Shape::TwoHex:
      DebugPrint(DEBUG_ERROR, F.Text, NameArgument, A32, B32);
      Expected = "[" + Shown + "]" +
                 Printf(" This error code doesn't be handled , MsbPostCode: 0x%x, LsbPostCode: 0x%x", A32, B32);
      break;
  }

  // One whole line, nothing left pending; a name with a line break in it makes more.
  const std::vector<host::DebugLine> &Lines = Booted.Platform.StatusCodes.Lines();
  FUZZ_CHECK(Booted.Platform.StatusCodes.PendingText().empty());
  std::string Joined;
  for (size_t Index = 0; Index < Lines.size(); Index++) {
    Joined += (Index == 0 ? "" : "\n") + Lines[Index].Text;
  }
  std::string Rendered;
  for (char C : Expected) {
    if (C != '\r') {
      Rendered += C;
    }
  }
  FUZZ_CHECK(Joined == Rendered);
  Booted.FinishInput();
  return 0;
}
