// The firmware base library classes that the driver core calls, on the host: each
// function reaches the current HostPlatform (or the service tables bound from it).
#include <cstring>

#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/IoLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/PciLib.h"
#include "Library/ServiceTables.h"
#include "Platform/HardwarePorts.h"
#include "Platform/HostPlatform.h"

namespace host {
// The one fixed-at-build record; HostPlatform::FixedAtBuild refers to it.
IPMI_FIXED_AT_BUILD gCurrentFixedAtBuild = HostPlatform::DefaultFixedAtBuild();
}  // namespace host

using host::HostPlatform;
using host::PcdWidth;

namespace {
// The simulated bus, the usual backend, is called directly so that its access is
// inlined here; any other backend through its interface.
uint32_t PortRead(uint16_t Port, uint8_t Width) {
  HostPlatform &P = HostPlatform::Current();
  return P.PortBackend == &P.Ports ? P.Ports.Read(Port, Width) : P.PortBackend->Read(Port, Width);
}
void PortWrite(uint16_t Port, uint8_t Width, uint32_t Value) {
  HostPlatform &P = HostPlatform::Current();
  if (P.PortBackend == &P.Ports) {
    P.Ports.Write(Port, Width, Value);
  } else {
    P.PortBackend->Write(Port, Width, Value);
  }
}
}  // namespace

extern "C" {

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
EFI_SMM_SYSTEM_TABLE2 *gSmst = nullptr;

// A constant pointer to a record that is not itself constant: the driver reads the
// current platform's values through it.
const IPMI_FIXED_AT_BUILD *const gIpmiFixedAtBuild = &host::gCurrentFixedAtBuild;

// ---- IoLib: 16-bit port numbers, as the processor's port instructions take them.

// Every poll of a register goes through the one-byte pair: on the machine's own ports
// they reach the instruction without the backend's virtual call, whose cost would
// otherwise be counted as the driver's on every access; the simulated bus is inlined.
UINT8 EFIAPI IoRead8(UINTN Port) {
  HostPlatform &Platform = HostPlatform::Current();
  if (Platform.PortBackend == Platform.HardwarePorts) {
    return Platform.HardwarePorts->Read8(static_cast<uint16_t>(Port));
  }
  return static_cast<UINT8>(PortRead(static_cast<uint16_t>(Port), 1));
}
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  HostPlatform &Platform = HostPlatform::Current();
  if (Platform.PortBackend == Platform.HardwarePorts) {
    Platform.HardwarePorts->Write8(static_cast<uint16_t>(Port), Value);
  } else {
    PortWrite(static_cast<uint16_t>(Port), 1, Value);
  }
  return Value;
}
UINT16 EFIAPI IoRead16(UINTN Port) {
  return static_cast<UINT16>(PortRead(static_cast<uint16_t>(Port), 2));
}
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  PortWrite(static_cast<uint16_t>(Port), 2, Value);
  return Value;
}
UINT32 EFIAPI IoRead32(UINTN Port) {
  return PortRead(static_cast<uint16_t>(Port), 4);
}
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  PortWrite(static_cast<uint16_t>(Port), 4, Value);
  return Value;
}

// ---- PciLib: PCI_LIB_ADDRESS encoding (bus 27:20, device 19:15, function 14:12,
// register 11:0).

namespace {
struct PciAddress {
  uint8_t Bus, Device, Function;
  uint16_t Offset;
};
PciAddress DecodePci(UINTN Address) {
  return {static_cast<uint8_t>((Address >> 20) & 0xFF), static_cast<uint8_t>((Address >> 15) & 0x1F),
          static_cast<uint8_t>((Address >> 12) & 0x7), static_cast<uint16_t>(Address & 0xFFF)};
}
uint32_t PciRead(UINTN Address, uint8_t Width) {
  const PciAddress A = DecodePci(Address);
  return HostPlatform::Current().PciBackend->Read(A.Bus, A.Device, A.Function, A.Offset, Width);
}
void PciWrite(UINTN Address, uint8_t Width, uint32_t Value) {
  const PciAddress A = DecodePci(Address);
  HostPlatform::Current().PciBackend->Write(A.Bus, A.Device, A.Function, A.Offset, Width, Value);
}
}  // namespace

UINT8 EFIAPI PciRead8(UINTN Address) { return static_cast<UINT8>(PciRead(Address, 1)); }
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value) {
  PciWrite(Address, 1, Value);
  return Value;
}
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData) {
  const UINT8 Value = static_cast<UINT8>(PciRead8(Address) | OrData);
  return PciWrite8(Address, Value);
}
UINT16 EFIAPI PciRead16(UINTN Address) { return static_cast<UINT16>(PciRead(Address, 2)); }
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value) {
  PciWrite(Address, 2, Value);
  return Value;
}
UINT32 EFIAPI PciRead32(UINTN Address) { return PciRead(Address, 4); }
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value) {
  PciWrite(Address, 4, Value);
  return Value;
}

// ---- BaseMemoryLib. CopyMem allows overlapping buffers.

VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length != 0) {
    std::memmove(DestinationBuffer, SourceBuffer, Length);
  }
  return DestinationBuffer;
}
VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length != 0) {
    std::memset(Buffer, Value, Length);
  }
  return Buffer;
}
VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  const UINT8 *Destination = static_cast<const UINT8 *>(DestinationBuffer);
  const UINT8 *Source = static_cast<const UINT8 *>(SourceBuffer);
  for (UINTN I = 0; I < Length; I++) {
    if (Destination[I] != Source[I]) {
      return INTN{Destination[I]} - INTN{Source[I]};
    }
  }
  return 0;
}
BOOLEAN EFIAPI CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2) {
  return std::memcmp(Guid1, Guid2, sizeof(GUID)) == 0 ? TRUE : FALSE;
}

// ---- MemoryAllocationLib: SMRAM pool through the SMM services table.

VOID *EFIAPI AllocatePool(UINTN AllocationSize) {
  if (gSmst == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gSmst->SmmAllocatePool(EfiRuntimeServicesData, AllocationSize, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}
VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  return Buffer == nullptr ? nullptr : ZeroMem(Buffer, AllocationSize);
}
VOID *EFIAPI AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  VOID *Copy = AllocatePool(AllocationSize);
  return Copy == nullptr ? nullptr : CopyMem(Copy, Buffer, AllocationSize);
}
VOID EFIAPI FreePool(VOID *Buffer) {
  if (gSmst != nullptr) {
    gSmst->SmmFreePool(Buffer);  // an invalid free is counted by the pool
  }
}

// ---- HobLib. The walk stops at the end HOB, at a HOB too short to step over, and at
// the end of the platform's list storage when it walks that list.

VOID *EFIAPI GetHobList(VOID) { return HostPlatform::Current().Hobs.Start(); }

VOID *EFIAPI GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  if (Guid == nullptr || HobStart == nullptr) {
    return nullptr;
  }
  host::HobList &Hobs = HostPlatform::Current().Hobs;
  const bool Bounded = Hobs.Contains(HobStart, 0);
  const UINT8 *At = static_cast<const UINT8 *>(HobStart);
  for (;;) {
    if (Bounded && !Hobs.Contains(At, sizeof(EFI_HOB_GENERIC_HEADER))) {
      return nullptr;
    }
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, At, sizeof(Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Bounded && !Hobs.Contains(At, Header.HobLength)) {
      return nullptr;
    }
    if (Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(At + offsetof(EFI_HOB_GUID_TYPE, Name), Guid, sizeof(EFI_GUID)) == 0) {
      return const_cast<UINT8 *>(At);
    }
    At += Header.HobLength;
  }
}

VOID *EFIAPI GetFirstGuidHob(CONST EFI_GUID *Guid) {
  VOID *List = GetHobList();
  return List == nullptr ? nullptr : GetNextGuidHob(Guid, List);
}

// ---- PcdLib onto the platform's PCD database.

UINT8 EFIAPI LibPcdGetEx8(CONST GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT8>(HostPlatform::Current().Pcds.Read(*Guid, TokenNumber, PcdWidth::Uint8));
}
UINT16 EFIAPI LibPcdGetEx16(CONST GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT16>(HostPlatform::Current().Pcds.Read(*Guid, TokenNumber, PcdWidth::Uint16));
}
UINT32 EFIAPI LibPcdGetEx32(CONST GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT32>(HostPlatform::Current().Pcds.Read(*Guid, TokenNumber, PcdWidth::Uint32));
}
UINT64 EFIAPI LibPcdGetEx64(CONST GUID *Guid, UINTN TokenNumber) {
  return HostPlatform::Current().Pcds.Read(*Guid, TokenNumber, PcdWidth::Uint64);
}
BOOLEAN EFIAPI LibPcdGetExBool(CONST GUID *Guid, UINTN TokenNumber) {
  return HostPlatform::Current().Pcds.Read(*Guid, TokenNumber, PcdWidth::Bool) != 0 ? TRUE : FALSE;
}
RETURN_STATUS EFIAPI LibPcdSetEx64S(CONST GUID *Guid, UINTN TokenNumber, UINT64 Value) {
  return HostPlatform::Current().Pcds.Set(*Guid, TokenNumber, PcdWidth::Uint64, Value);
}
RETURN_STATUS EFIAPI LibPcdSetExBool(CONST GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  return HostPlatform::Current().Pcds.Set(*Guid, TokenNumber, PcdWidth::Bool, Value != 0 ? 1 : 0);
}

// ---- BaseLib onto the platform's processor.

UINT64 EFIAPI AsmReadTsc(VOID) { return HostPlatform::Current().Cpu.ReadTsc(); }
VOID EFIAPI CpuPause(VOID) { HostPlatform::Current().Cpu.Pause(); }
VOID EFIAPI EnableInterrupts(VOID) { HostPlatform::Current().Cpu.EnableInterrupts(); }
VOID EFIAPI DisableInterrupts(VOID) { HostPlatform::Current().Cpu.DisableInterrupts(); }
BOOLEAN EFIAPI GetInterruptState(VOID) { return HostPlatform::Current().Cpu.InterruptsEnabled ? TRUE : FALSE; }
BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID) {
  const BOOLEAN Previous = GetInterruptState();
  DisableInterrupts();
  return Previous;
}
BOOLEAN EFIAPI SetInterruptState(BOOLEAN InterruptState) {
  if (InterruptState) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return InterruptState;
}
UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  const auto Leaf = HostPlatform::Current().Cpu.Cpuid(Index);
  if (Eax != nullptr) *Eax = Leaf[0];
  if (Ebx != nullptr) *Ebx = Leaf[1];
  if (Ecx != nullptr) *Ecx = Leaf[2];
  if (Edx != nullptr) *Edx = Leaf[3];
  return Index;
}

}  // extern "C"
