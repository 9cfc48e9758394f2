// The pool: blocks carved from one static arena, each behind a 16-byte header that
// records its size, its pool type and whether it is in use. A freed block is reused
// by a later request it fits; the arena never grows.
#include "Library/MemoryAllocationLib.h"

#include "Backend.h"

namespace {

struct alignas(16) BlockHeader {
  UINT64 Size;  // bytes after the header
  UINT32 Type;  // EFI_MEMORY_TYPE the block was asked for with
  UINT32 InUse;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr UINTN kArenaSize = 256 * 1024;
alignas(16) UINT8 gArena[kArenaSize];
UINTN gArenaUsed = 0;

UINTN RoundUp16(UINTN Size) { return (Size + 15) & ~(UINTN)15; }

BlockHeader *HeaderOf(VOID *Buffer) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  if (Bytes < gArena + sizeof(BlockHeader) || Bytes >= gArena + gArenaUsed ||
      ((UINTN)(Bytes - gArena) % 16) != 0) {
    return NULL;
  }
  return (BlockHeader *)(Bytes - sizeof(BlockHeader));
}

}  // namespace

VOID *PoolAllocate(EFI_MEMORY_TYPE Type, UINTN Size) {
  if (Size == 0 || Size > kArenaSize) {
    return NULL;
  }
  const UINTN Needed = RoundUp16(Size);
  // First fit among the freed blocks.
  for (UINTN Offset = 0; Offset < gArenaUsed;) {
    BlockHeader *Block = (BlockHeader *)(gArena + Offset);
    if (!Block->InUse && Block->Size >= Needed) {
      Block->InUse = 1;
      Block->Type = (UINT32)Type;
      return Block + 1;
    }
    Offset += sizeof(BlockHeader) + Block->Size;
  }
  if (kArenaSize - gArenaUsed < sizeof(BlockHeader) + Needed) {
    return NULL;
  }
  BlockHeader *Block = (BlockHeader *)(gArena + gArenaUsed);
  Block->Size = Needed;
  Block->Type = (UINT32)Type;
  Block->InUse = 1;
  gArenaUsed += sizeof(BlockHeader) + Needed;
  return Block + 1;
}

BOOLEAN PoolFree(VOID *Buffer) {
  BlockHeader *Block = HeaderOf(Buffer);
  if (Block == NULL || !Block->InUse) {
    return FALSE;
  }
  Block->InUse = 0;
  return TRUE;
}

extern "C" {

// In SMM the library class hands out SMRAM runtime data.
VOID *EFIAPI AllocatePool(UINTN AllocationSize) { return PoolAllocate(EfiRuntimeServicesData, AllocationSize); }

VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *EFIAPI AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  if (Buffer == NULL) {
    return NULL;
  }
  VOID *Copy = AllocatePool(AllocationSize);
  if (Copy != NULL) {
    CopyMem(Copy, Buffer, AllocationSize);
  }
  return Copy;
}

VOID EFIAPI FreePool(VOID *Buffer) { PoolFree(Buffer); }

}  // extern "C"
