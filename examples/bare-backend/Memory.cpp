// The base memory library, and the four functions a compiler may call for block
// copies and fills even in freestanding code.
#include "Library/BaseMemoryLib.h"

#include "Backend.h"

extern "C" {

// Copies upward, so a destination overlapping the source from above would read bytes already
// overwritten; memmove handles that case.
void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  while (Length-- > 0) {
    *D++ = *S++;
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  // The direction is chosen so that each overlapped source byte is read before it is overwritten.
  if (D < S) {
    while (Length-- > 0) {
      *D++ = *S++;
    }
  } else {
    // The body sees the count already reduced: Length 3 moves bytes 2, 1, 0, and zero moves none.
    while (Length-- > 0) {
      D[Length] = S[Length];
    }
  }
  return Destination;
}

// Only the low byte of Value is stored: 0x1FF fills with 0xFF.
void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *B = (UINT8 *)Buffer;
  while (Length-- > 0) {
    *B++ = (UINT8)Value;
  }
  return Buffer;
}

int memcmp(const void *A, const void *B, UINTN Length) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  for (UINTN I = 0; I < Length; I++) {
    if (X[I] != Y[I]) {
      return X[I] < Y[I] ? -1 : 1;
    }
  }
  return 0;
}

// Overlapping buffers are allowed, as the library class promises.
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  return memmove(DestinationBuffer, SourceBuffer, Length);
}

VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }

VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length) { return memset(Buffer, 0, Length); }

// Returns the difference of the first unequal bytes, where memcmp gives only -1 or 1: 0x10 against
// 0x30 yields -32. Widening before subtracting keeps the sign.
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  const UINT8 *X = (const UINT8 *)DestinationBuffer;
  const UINT8 *Y = (const UINT8 *)SourceBuffer;
  for (UINTN I = 0; I < Length; I++) {
    if (X[I] != Y[I]) {
      return (INTN)X[I] - (INTN)Y[I];
    }
  }
  return 0;
}

BOOLEAN EFIAPI CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2) { return GuidEquals(Guid1, Guid2); }

}  // extern "C"

// Compares the raw bytes, so both pointers must be valid.
BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B) { return memcmp(A, B, sizeof(EFI_GUID)) == 0; }
