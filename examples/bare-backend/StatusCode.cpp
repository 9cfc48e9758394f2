// The status-code route: the SMM status-code protocol the driver's debug library
// finds, and the listener behind it. A debug code carries a debug-line record (level,
// format address, address of the caller's argument list); it is formatted with the
// firmware print conventions while the caller waits in the report call, cut into
// lines at '\n' ('\r' dropped) and each complete line written to standard output. An
// assertion record becomes "ASSERT <file>(<line>): <description>".
//
// The conversions: %a (ASCII string), %s (UTF-16 string, ASCII part), %c, %d/%i,
// %u, %x, %X (zero-padded), %p, %g (GUID), %r (EFI_STATUS name), %%; flags '-', '0',
// width and precision (also '*'), 'l'/'L' for 64-bit numbers.
#include "Library/DebugLib.h"
#include "Protocol/StatusCode.h"

#include "Backend.h"

namespace {

// ---- The line being assembled.

constexpr UINTN kLineMax = 512;
// Keeps an unfinished line between reports: text without '\n' is not written until a later report
// ends the line.
char gLine[kLineMax];
UINTN gLineLength = 0;

// Everything printed passes through here, so this is the only place that touches the buffer.
VOID PutChar(char C) {
  if (C == '\r') {
    return;
  }
  if (C == '\n') {
    // Needs no bound check: text stops at 511 characters, which leaves the last of the 512 cells
    // for the newline.
    gLine[gLineLength++] = '\n';
    ConsoleWrite(gLine, gLineLength);
    gLineLength = 0;
    return;
  }
  if (gLineLength < kLineMax - 1) {  // a longer line is cut, never overrun
    gLine[gLineLength++] = C;
  }
}

VOID PutText(const char *Text) {
  while (*Text != '\0') {
    PutChar(*Text++);
  }
}

// ---- The firmware print conventions.

struct Spec {
  BOOLEAN Left;
  BOOLEAN Zero;
  BOOLEAN Is64;
  UINTN Width;
  BOOLEAN HasPrecision;
  UINTN Precision;
};

// Caps width, precision and the characters converted for %s, so a bad format cannot ask for
// endless padding.
constexpr UINTN kMaxField = 128;

// Fill applies only on the left; left-aligned text is padded with spaces, since zeros after a
// number would change its value. Length 3 in width 5 gives 2 fill characters, and a longer text is
// printed whole.
VOID PutPadded(const char *Text, UINTN Length, const Spec &S, char Fill) {
  UINTN Pad = S.Width > Length ? S.Width - Length : 0;
  if (!S.Left) {
    while (Pad-- > 0) PutChar(Fill);
  }
  for (UINTN I = 0; I < Length; I++) PutChar(Text[I]);
  if (S.Left) {
    while (Pad-- > 0) PutChar(' ');
  }
}

// Builds the digits from the end of Text backwards; At is the first used cell, so the length is
// sizeof(Text) - At. A 64-bit value has at most 20 decimal digits, which leaves room for the sign.
VOID PutNumber(UINT64 Magnitude, BOOLEAN Negative, unsigned Radix, BOOLEAN Upper, const Spec &S) {
  const char *Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char Text[24];
  UINTN At = sizeof(Text);
  // Runs at least once, so zero prints as "0".
  do {
    Text[--At] = Digits[Magnitude % Radix];
    Magnitude /= Radix;
  } while (Magnitude != 0);
  // Precision is a minimum digit count here: 7 with precision 3 becomes "007". Stopping at At == 1
  // keeps a cell for the minus sign.
  if (S.HasPrecision) {
    while (sizeof(Text) - At < S.Precision && At > 1) Text[--At] = '0';
  }
  if (Negative) {
    // With zero fill the sign goes out first and takes one column of the width: -42 with "%05d"
    // prints '-' and then "0042". Padding the signed text instead would give "00-42".
    if (S.Zero && !S.Left) {
      PutChar('-');
      Spec Rest = S;
      Rest.Width = S.Width > 0 ? S.Width - 1 : 0;
      PutPadded(Text + At, sizeof(Text) - At, Rest, '0');
      return;
    }
    Text[--At] = '-';
  }
  PutPadded(Text + At, sizeof(Text) - At, S, S.Zero && !S.Left ? '0' : ' ');
}

// A string's precision cuts it.
VOID PutString(const char *Text, UINTN Length, const Spec &S) {
  // "Error" with precision 3 prints "Err"; a shorter text is not extended.
  if (S.HasPrecision && Length > S.Precision) {
    Length = S.Precision;
  }
  PutPadded(Text, Length, S, ' ');
}

// The high bit picks the table and the remaining bits are the index, so the order of the names is
// significant: EFI_NOT_FOUND is the high bit plus 14 and selects "Not Found". Gaps and codes
// beyond the table give NULL, which %r prints as a number.
const char *StatusName(EFI_STATUS Status) {
  static const char *const kErrors[] = {
      NULL,               "Load Error",         "Invalid Parameter",    "Unsupported",
      "Bad Buffer Size",  "Buffer Too Small",   "Not Ready",            "Device Error",
      "Write Protected",  "Out of Resources",   "Volume Corrupt",       "Volume Full",
      "No Media",         "Media changed",      "Not Found",            "Access Denied",
      "No Response",      "No mapping",         "Time out",             "Not started",
      "Already started",  "Aborted",            "ICMP Error",           "TFTP Error",
      "Protocol Error",   "Incompatible Version", "Security Violation", "CRC Error",
      "End of Media",     NULL,                 NULL,                   "End of File",
      "Invalid Language", "Compromised Data",   "IP Address Conflict",  "HTTP Error",
  };
  static const char *const kWarnings[] = {
      "Success",                  "Warning Unknown Glyph", "Warning Delete Failure",
      "Warning Write Failure",    "Warning Buffer Too Small", "Warning Stale Data",
      "Warning File System",      "Warning Reset Required",
  };
  const UINT64 Code = Status & ~MAX_BIT;
  if (EFI_ERROR(Status)) {
    return Code < sizeof(kErrors) / sizeof(kErrors[0]) ? kErrors[Code] : NULL;
  }
  return Code < sizeof(kWarnings) / sizeof(kWarnings[0]) ? kWarnings[Code] : NULL;
}

VOID PutGuid(const EFI_GUID *G) {
  if (G == NULL) {
    PutText("<null guid>");
    return;
  }
  // Zero fill at fixed widths keeps leading zeros, so the groups come out as 8-4-4-4-12 digits.
  Spec Hex8 = {FALSE, TRUE, FALSE, 8, FALSE, 0};
  Spec Hex4 = {FALSE, TRUE, FALSE, 4, FALSE, 0};
  Spec Hex2 = {FALSE, TRUE, FALSE, 2, FALSE, 0};
  PutNumber(G->Data1, FALSE, 16, FALSE, Hex8);
  PutChar('-');
  PutNumber(G->Data2, FALSE, 16, FALSE, Hex4);
  PutChar('-');
  PutNumber(G->Data3, FALSE, 16, FALSE, Hex4);
  PutChar('-');
  for (UINTN I = 0; I < 8; I++) {
    if (I == 2) PutChar('-');
    PutNumber(G->Data4[I], FALSE, 16, FALSE, Hex2);
  }
}

// Reads a width or precision and leaves P on the first character after it. No digits give 0, so
// "%.a" has precision 0 and prints nothing.
UINTN Field(const char *&P, VA_LIST &Args) {
  if (*P == '*') {
    P++;
    // Read as unsigned, so a negative argument becomes a huge value and is capped at kMaxField.
    UINTN Value = va_arg(Args, UINT32);
    return Value < kMaxField ? Value : kMaxField;
  }
  UINTN Value = 0;
  while (*P >= '0' && *P <= '9') {
    Value = Value * 10 + (UINTN)(*P++ - '0');
    // Capping at each digit prevents overflow: "9999" goes 9, 99, 128, 128.
    if (Value > kMaxField) Value = kMaxField;
  }
  return Value;
}

// Args is a reference because Field also takes arguments from it. Both must advance the same list
// in the order of the format: width, precision, value.
VOID Format(const char *P, VA_LIST &Args) {
  for (; *P != '\0'; P++) {
    if (*P != '%') {
      PutChar(*P);
      continue;
    }
    P++;
    Spec S = {};
    // '0' is taken as a flag only before the width, so "%08x" sets Zero and then reads width 8.
    // '+', space and ',' are accepted without effect.
    for (;; P++) {
      if (*P == '-') S.Left = TRUE;
      else if (*P == '0') S.Zero = TRUE;
      else if (*P != '+' && *P != ' ' && *P != ',') break;
    }
    S.Width = Field(P, Args);
    if (*P == '.') {
      P++;
      S.HasPrecision = TRUE;
      S.Precision = Field(P, Args);
    }
    while (*P == 'l' || *P == 'L') {
      S.Is64 = TRUE;
      P++;
    }
    switch (*P) {
      // A format ending inside a conversion stops here; the loop's P++ would otherwise step past
      // the terminator.
      case '\0':
        return;
      case '%':
        PutChar('%');
        break;
      case 'd':
      case 'i': {
        // The size read has to match what the caller passed, or the arguments that follow are read
        // from the wrong place.
        const INT64 Value = S.Is64 ? va_arg(Args, INT64) : (INT64)va_arg(Args, INT32);
        // Negating as unsigned also works for the smallest INT64, whose magnitude does not fit in
        // INT64.
        PutNumber(Value < 0 ? 0 - (UINT64)Value : (UINT64)Value, Value < 0, 10, FALSE, S);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const UINT64 Value = S.Is64 ? va_arg(Args, UINT64) : va_arg(Args, UINT32);
        if (*P == 'X') S.Zero = TRUE;
        PutNumber(Value, FALSE, *P == 'u' ? 10 : 16, *P == 'X', S);
        break;
      }
      case 'p': {
        // Flags and width from the format are ignored; a pointer prints as 16 uppercase digits.
        Spec Pointer = {FALSE, TRUE, FALSE, 16, FALSE, 0};
        PutNumber((UINT64)(UINTN)va_arg(Args, VOID *), FALSE, 16, TRUE, Pointer);
        break;
      }
      case 'c': {
        const char C = (char)(va_arg(Args, UINT32) & 0x7F);
        PutString(&C, 1, S);
        break;
      }
      case 'a': {
        const char *Text = va_arg(Args, const char *);
        if (Text == NULL) Text = "<null string>";
        // Measured to its end before the precision applies, so the string has to be
        // zero-terminated.
        UINTN Length = 0;
        while (Text[Length] != '\0') Length++;
        PutString(Text, Length, S);
        break;
      }
      case 's': {
        const CHAR16 *Text = va_arg(Args, const CHAR16 *);
        if (Text == NULL) {
          PutText("<null string>");
          break;
        }
        char Ascii[kMaxField];
        UINTN Length = 0;
        while (Text[Length] != 0 && Length < kMaxField) {
          // Characters outside ASCII become '?', so each UTF-16 unit still takes one column.
          Ascii[Length] = Text[Length] < 0x80 ? (char)Text[Length] : '?';
          Length++;
        }
        PutString(Ascii, Length, S);
        break;
      }
      case 'g':
        PutGuid(va_arg(Args, const EFI_GUID *));
        break;
      case 'r': {
        const EFI_STATUS Status = va_arg(Args, EFI_STATUS);
        const char *Name = StatusName(Status);
        if (Name != NULL) {
          UINTN Length = 0;
          while (Name[Length] != '\0') Length++;
          PutString(Name, Length, S);
        } else {
          Spec Value = {FALSE, TRUE, TRUE, 16, FALSE, 0};
          PutNumber(Status, FALSE, 16, TRUE, Value);  // an unnamed status shows its value
        }
        break;
      }
      default:
        // An unknown conversion is printed as written and takes no argument.
        PutChar('%');
        PutChar(*P);
        break;
    }
  }
}

// The data after the header is a fixed record, the file name with its zero, then the description.
// Both texts are scanned only up to End, which comes from Data->Size.
VOID PutAssert(const EFI_STATUS_CODE_DATA *Data) {
  if (Data->Size < sizeof(EFI_DEBUG_ASSERT_RECORD)) {
    return;
  }
  const char *Start = (const char *)Data + Data->HeaderSize;
  const char *End = Start + Data->Size;
  EFI_DEBUG_ASSERT_RECORD Record;
  // Copied instead of read in place, because data behind a variable header may not be aligned for
  // the record.
  CopyMem(&Record, Start, sizeof(Record));
  const char *File = Start + sizeof(Record);
  const char *Description = File;
  while (Description < End && *Description != '\0') Description++;
  if (Description == End) {
    return;  // no terminated file name: nothing to trust
  }
  const char *DescriptionEnd = ++Description;
  while (DescriptionEnd < End && *DescriptionEnd != '\0') DescriptionEnd++;
  Spec None = {};
  PutText("ASSERT ");
  PutText(File);
  PutChar('(');
  PutNumber(Record.LineNumber, FALSE, 10, FALSE, None);
  PutText("): ");
  // Printed by length, so a description that runs to End without a zero is still handled.
  PutPadded(Description, (UINTN)(DescriptionEnd - Description), None, ' ');
  PutChar('\n');
}

constexpr EFI_GUID kDebugDataGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
constexpr EFI_GUID kSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;

// Returns EFI_SUCCESS on every path, including reports it ignores, so logging never makes the
// reporter fail.
EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_SMM_STATUS_CODE_PROTOCOL *, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *,
                                   EFI_STATUS_CODE_DATA *Data) {
  // HeaderSize is the offset to the payload, so a header shorter than the structure is ignored
  // before that offset is used.
  if (Data == NULL || Data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA)) {
    return EFI_SUCCESS;
  }
  const UINT32 CodeType = Type & EFI_STATUS_CODE_TYPE_MASK;
  if (CodeType == EFI_DEBUG_CODE && GuidEquals(&Data->Type, &kDebugDataGuid) &&
      Data->Size >= sizeof(EFI_DEBUG_LINE_RECORD)) {
    EFI_DEBUG_LINE_RECORD Record;
    CopyMem(&Record, (const UINT8 *)Data + Data->HeaderSize, sizeof(Record));
    const char *FormatText = (const char *)(UINTN)Record.FormatAddress;
    if (FormatText == NULL || Record.VaListAddress == 0) {
      return EFI_SUCCESS;
    }
    // The caller's argument list is still live: it waits in this call.
    VA_LIST Args;
    // The record holds the address of the list, not the list. Working on a copy leaves the
    // caller's own list where it was.
    va_copy(Args, *(VA_LIST *)(UINTN)Record.VaListAddress);
    Format(FormatText, Args);
    va_end(Args);
  } else if (CodeType == EFI_ERROR_CODE && Value == (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE) &&
             GuidEquals(&Data->Type, &kSpecificDataGuid)) {
    PutAssert(Data);
  }
  return EFI_SUCCESS;
}

const EFI_SMM_STATUS_CODE_PROTOCOL gSmmStatusCode = {ReportStatusCode};

}  // namespace

// ServicesInit installs this address in the SMM protocol database, where SmmLocateProtocol finds
// it.
const VOID *const kSmmStatusCodeProtocol = &gSmmStatusCode;
