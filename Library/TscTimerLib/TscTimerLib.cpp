// The time base: the time-stamp counter as performance counter, tick-to-nanosecond
// conversion and busy-wait delays.
#include "Library/BaseLib.h"
#include "Library/PcdLib.h"
#include "TscTimerLibInternal.h"

#define NANOSECONDS_PER_SECOND 1000000000ULL
#define MICROSECONDS_PER_SECOND 1000000U
// Above this bit count the remainder is shifted so the product stays in 64 bits.
#define TSC_REMAINDER_MAX_BIT 33

UINT64 mTscFrequency = 0;

// Index of the highest set bit, -1 for 0. One instruction (the compiler's builtin
// needs no library): this runs on every poll that finds a register not yet ready.
static INTN HighBitSet64(UINT64 Operand) {
  return (Operand == 0) ? -1 : 63 - (INTN)__builtin_clzll(Operand);
}

UINT64 EFIAPI GetPerformanceCounter(VOID) {
  return AsmReadTsc();
}

UINT64 EFIAPI GetTscFrequency(VOID) {
  return mTscFrequency;
}

UINT64 EFIAPI GetTimeInNanoSecond(UINT64 Ticks) {
  UINT64 Frequency;
  UINT64 Quotient;
  UINT64 Remainder;
  INTN Shift;

  Frequency = mTscFrequency;
  if (Frequency == 0) {
    // No frequency at all (called before the constructor): count ticks as
    // nanoseconds, so that waits measured with it still end.
    return Ticks;
  }

  Quotient = Ticks / Frequency;
  Remainder = Ticks % Frequency;
  Shift = HighBitSet64(Remainder) - TSC_REMAINDER_MAX_BIT;
  if (Shift < 0) {
    Shift = 0;
  }
  return Quotient * NANOSECONDS_PER_SECOND +
         ((Remainder >> Shift) * NANOSECONDS_PER_SECOND) / (Frequency >> Shift);
}

static VOID InternalTscDelay(UINT64 Ticks) {
  UINT64 Target;

  // A wrap of the 64-bit counter is not handled; it takes decades.
  Target = AsmReadTsc() + Ticks;
  while (AsmReadTsc() <= Target) {
    CpuPause();
  }
}

UINTN EFIAPI MicroSecondDelay(UINTN MicroSeconds) {
  InternalTscDelay((mTscFrequency * MicroSeconds) / MICROSECONDS_PER_SECOND);
  return MicroSeconds;
}
