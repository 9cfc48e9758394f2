// The bare backend: the smallest complete firmware a freestanding driver core runs on.
// Every function and table pointer the core calls (CoreAllowedSymbols.txt) is defined
// in this folder, with no C or C++ library behind it. The pieces talk to each other
// through the few functions declared here.
#pragma once

#include "Library/BaseMemoryLib.h"
#include "Uefi/UefiSpec.h"

// Standard output and process exit, by raw system call (Console.cpp).
void ConsoleWrite(const char *Text, UINTN Length);
[[noreturn]] void ProcessExit(int Code);

// The pool over a static arena, shared by the library functions and both service
// tables (Pool.cpp). Allocations are 16-byte aligned; FreePool takes back only blocks
// it handed out.
VOID *PoolAllocate(EFI_MEMORY_TYPE Type, UINTN Size);
BOOLEAN PoolFree(VOID *Buffer);

// The service tables and protocol databases (Services.cpp). ServicesInit binds gST,
// gBS, gRT, gSmst and installs the status-code and variable protocols and the
// time-stamp-counter frequency table.
VOID ServicesInit(VOID);
EFI_SYSTEM_TABLE *SystemTable(VOID);
EFI_HANDLE ImageHandle(VOID);

// The status-code route (StatusCode.cpp).
extern const VOID *const kSmmStatusCodeProtocol;

// The devices behind the I/O ports (KcsResponder.cpp, Cmos.cpp).
BOOLEAN KcsDecodes(UINTN Port);
UINT8 KcsRead(UINTN Port);
VOID KcsWrite(UINTN Port, UINT8 Value);
BOOLEAN CmosDecodes(UINTN Port);
UINT8 CmosRead(UINTN Port);
VOID CmosWrite(UINTN Port, UINT8 Value);

// The KCS interface's I/O base (data register; status/command at base + 1).
#define BARE_KCS_BASE 0xCA2

// Byte helpers for the backend's own code.
BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B);
