// DebugPrint and DebugAssert: a debug line or a failed assertion leaves the driver as
// a status code; the platform's listener formats and shows it.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "DebugReportInternal.h"

// The assertion record travels in a buffer of this size.
#define DEBUG_ASSERT_BUFFER_SIZE 200
#define DEBUG_ASSERT_MODULE_PREFIX "[IpmiInterfaceSmm] "

// Length of a caller's string, counted no further than Limit (NULL counts as empty).
static UINTN BoundedAsciiStrLen(CONST CHAR8 *String, UINTN Limit) {
  UINTN Length = 0;
  if (String == NULL) {
    return 0;
  }
  while (Length < Limit && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

// Copies Size - 1 characters of Source and a terminating zero; returns the byte after.
static CHAR8 *CopyTerminated(CHAR8 *Destination, CONST CHAR8 *Source, UINTN Size) {
  if (Size > 1) {
    CopyMem(Destination, Source, Size - 1);
  }
  Destination[Size - 1] = '\0';
  return Destination + Size;
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  EFI_DEBUG_LINE_RECORD Record;
  VA_LIST Marker;

  if (Format == NULL) {
    return;
  }
  if ((ErrorLevel & GetDebugPrintErrorLevel()) == 0) {
    return;
  }
  if (!ReportDebugCodeEnabled()) {
    return;
  }

  // The record carries addresses into this frame; the listener formats the line
  // before the report call returns.
  VA_START(Marker, Format);
  Record.ErrorLevel = (UINT32)ErrorLevel;
  Record.Reserved = 0;
  Record.FormatAddress = (UINT64)(UINTN)Format;
  Record.VaListAddress = (UINT64)(UINTN)&Marker;
  Record.BaseListAddress = 0;
  ReportStatusCodeEx(EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED, 0, NULL,
                     &gEfiStatusCodeDataTypeDebugGuid, &Record, sizeof(Record));
  VA_END(Marker);
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  UINT64 Buffer[DEBUG_ASSERT_BUFFER_SIZE / sizeof(UINT64)];
  EFI_DEBUG_ASSERT_RECORD *Record;
  CHAR8 *Text;
  UINTN ModulePrefixSize;
  UINTN FileNameSize;
  UINTN DescriptionSize;
  UINTN TotalSize;

  static_assert(sizeof(Buffer) == DEBUG_ASSERT_BUFFER_SIZE);
  ZeroMem(Buffer, sizeof(Buffer));
  Record = (EFI_DEBUG_ASSERT_RECORD *)Buffer;
  Record->LineNumber = (UINT32)LineNumber;

  if (FileName == NULL) {
    FileName = "";
  }
  if (Description == NULL) {
    Description = "";
  }

  // Sizes include the terminating zero; the count stops once a string cannot fit.
  ModulePrefixSize = sizeof(DEBUG_ASSERT_MODULE_PREFIX) - 1;
  FileNameSize = BoundedAsciiStrLen(FileName, DEBUG_ASSERT_BUFFER_SIZE) + 1;
  DescriptionSize = BoundedAsciiStrLen(Description, DEBUG_ASSERT_BUFFER_SIZE) + 1;
  TotalSize = sizeof(*Record) + ModulePrefixSize + FileNameSize + DescriptionSize;

  if (TotalSize > DEBUG_ASSERT_BUFFER_SIZE) {
    ModulePrefixSize = 0;
    TotalSize = sizeof(*Record) + FileNameSize + DescriptionSize;
  }
  if (TotalSize > DEBUG_ASSERT_BUFFER_SIZE) {
    if (FileNameSize < DEBUG_ASSERT_BUFFER_SIZE - sizeof(*Record)) {
      DescriptionSize = DEBUG_ASSERT_BUFFER_SIZE - sizeof(*Record) - FileNameSize;
    } else {
      FileNameSize = DEBUG_ASSERT_BUFFER_SIZE - sizeof(*Record) - 1;
      DescriptionSize = 1;
    }
    TotalSize = DEBUG_ASSERT_BUFFER_SIZE;
  }

  Text = (CHAR8 *)(Record + 1);
  CopyMem(Text, DEBUG_ASSERT_MODULE_PREFIX, ModulePrefixSize);
  Text += ModulePrefixSize;
  Text = CopyTerminated(Text, FileName, FileNameSize);
  CopyTerminated(Text, Description, DescriptionSize);

  if (ReportErrorCodeEnabled()) {
    ReportStatusCodeEx(EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED,
                       EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, 0, NULL, NULL, Record,
                       TotalSize);
  }

  // A debug build may stop here; the build values let the driver go on.
  if ((FixedPcdGet(PcdDebugPropertyMask) & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    __asm__ __volatile__("int3");
  } else if ((FixedPcdGet(PcdDebugPropertyMask) & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    volatile UINTN Loop = 0;
    while (Loop == 0) {
    }
  }
}
