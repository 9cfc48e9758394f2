// The debug print and assert interface. Lines and assertions leave the driver as
// status codes; the build-time masks decide what is compiled in at all.
#pragma once

#include "Library/PcdLib.h"
#include "Uefi/UefiSpec.h"

// Each level is a bit of its own, so levels can be combined with OR in a message or in a mask.
#define DEBUG_INIT 0x00000001
#define DEBUG_WARN 0x00000002
#define DEBUG_LOAD 0x00000004
#define DEBUG_FS 0x00000008
#define DEBUG_POOL 0x00000010
#define DEBUG_PAGE 0x00000020
#define DEBUG_INFO 0x00000040
#define DEBUG_DISPATCH 0x00000080
#define DEBUG_VARIABLE 0x00000100
#define DEBUG_BM 0x00000400
#define DEBUG_BLKIO 0x00001000
#define DEBUG_NET 0x00004000
#define DEBUG_UNDI 0x00010000
#define DEBUG_LOADFILE 0x00020000
#define DEBUG_EVENT 0x00080000
#define DEBUG_GCD 0x00100000
#define DEBUG_CACHE 0x00200000
#define DEBUG_VERBOSE 0x00400000
#define DEBUG_ERROR 0x80000000

#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED 0x04
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
// The run-time level. The macros below test only the build-time masks, so a message that those
// remove can't be brought back by raising this level.
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID);
EFI_STATUS EFIAPI DebugReportConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

inline BOOLEAN DebugPrintEnabled(VOID) {
  return (FixedPcdGet(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0;
}
// One common bit is enough: a message at DEBUG_WARN | DEBUG_INFO (0x42) passes a mask of
// 0x80000002 because both contain 0x02.
inline BOOLEAN DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (FixedPcdGet(PcdFixedDebugPrintErrorLevel) & ErrorLevel) != 0;
}
inline BOOLEAN DebugCodeEnabled(VOID) {
  return (FixedPcdGet(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_CODE_ENABLED) != 0;
}
inline BOOLEAN DebugAssertEnabled(VOID) {
  return (FixedPcdGet(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0;
}

// PrintLevel is expanded twice, so it must have no side effects. The do/while makes the macro a
// single statement, usable in an if/else without braces.
#define _DEBUG_PRINT(PrintLevel, ...)              \
  do {                                             \
    if (DebugPrintLevelEnabled(PrintLevel)) {      \
      DebugPrint(PrintLevel, ##__VA_ARGS__);       \
    }                                              \
  } while (FALSE)

// Expression brings its own parentheses, which become the argument list of _DEBUG_PRINT; hence the
// double ones in DEBUG((DEBUG_INFO, "text")). The arguments are evaluated only when the message is
// enabled.
#define DEBUG(Expression)        \
  do {                           \
    if (DebugPrintEnabled()) {   \
      _DEBUG_PRINT Expression;   \
    }                            \
  } while (FALSE)

#define _ASSERT(Expression) DebugAssert(__FILE__, __LINE__, #Expression)

// Expression isn't evaluated when assertions are disabled, so work the driver depends on must not
// be placed inside it. DebugAssert isn't declared as non-returning, and execution may continue
// after a failure.
#define ASSERT(Expression)        \
  do {                            \
    if (DebugAssertEnabled()) {   \
      if (!(Expression)) {        \
        _ASSERT(Expression);      \
      }                           \
    }                             \
  } while (FALSE)

// On failure StatusParameter may be evaluated a second time for the message, so pass a variable,
// not a call. The print has its own masks: with printing off, the assertion is still raised.
// Warning codes pass, because EFI_ERROR tests only the top bit.
#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugAssertEnabled()) {                                                        \
      if (EFI_ERROR(StatusParameter)) {                                                \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));   \
        _ASSERT(!EFI_ERROR (StatusParameter));                                         \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)
