// The processor instructions. The time-stamp counter and CPUID are the real ones. The
// backend runs as a user process, where cli and sti fault, so the interrupt flag is
// kept in a variable: the driver sees the semantics it relies on (save, disable,
// restore) without the instructions.
#include "Library/BaseLib.h"

#include "Backend.h"

namespace {
BOOLEAN gInterruptsEnabled = TRUE;
}  // namespace

extern "C" {

UINT64 EFIAPI AsmReadTsc(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID EFIAPI CpuPause(VOID) { __asm__ __volatile__("pause"); }

VOID EFIAPI EnableInterrupts(VOID) { gInterruptsEnabled = TRUE; }
VOID EFIAPI DisableInterrupts(VOID) { gInterruptsEnabled = FALSE; }
BOOLEAN EFIAPI GetInterruptState(VOID) { return gInterruptsEnabled; }

BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID) {
  BOOLEAN Previous = gInterruptsEnabled;
  gInterruptsEnabled = FALSE;
  return Previous;
}

BOOLEAN EFIAPI SetInterruptState(BOOLEAN InterruptState) {
  gInterruptsEnabled = InterruptState ? TRUE : FALSE;
  return InterruptState;
}

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(0));
  if (Eax != NULL) *Eax = A;
  if (Ebx != NULL) *Ebx = B;
  if (Ecx != NULL) *Ecx = C;
  if (Edx != NULL) *Edx = D;
  return Index;
}

}  // extern "C"
