/*
 * Builds a HOB list in one fixed buffer. The constructor lays down the hand-off HOB and an end
 * HOB; AddGuidHob writes each new HOB over the old end HOB and puts a new end behind it. Used_
 * marks where the end HOB lies, so it must be moved before WriteEnd runs.
 */
#include "Platform/HobList.h"

#include <cstring>

namespace host {

namespace {

// The PHIT (hand-off information table) HOB, PI volume 3.
#pragma pack(push, 1)
struct HandoffInfoTable {
  EFI_HOB_GENERIC_HEADER Header;
  uint32_t Version;
  uint32_t BootMode;
  uint64_t EfiMemoryTop;
  uint64_t EfiMemoryBottom;
  uint64_t EfiFreeMemoryTop;
  uint64_t EfiFreeMemoryBottom;
  uint64_t EfiEndOfHobList;
};
#pragma pack(pop)
static_assert(sizeof(HandoffInfoTable) == 56);

constexpr uint32_t kHandoffVersion = 0x0009;
constexpr uint32_t kBootWithFullConfiguration = 0;

size_t AlignUp8(size_t Value) { return (Value + 7) & ~size_t{7}; }

}  // namespace

HobList::HobList() : Storage_(kCapacityBytes / sizeof(uint64_t), 0) {
  HandoffInfoTable Phit{};
  Phit.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Phit.Header.HobLength = sizeof(HandoffInfoTable);
  Phit.Version = kHandoffVersion;
  Phit.BootMode = kBootWithFullConfiguration;
  std::memcpy(Bytes(), &Phit, sizeof(Phit));
  Used_ = sizeof(Phit);
  WriteEnd();
}

void HobList::WriteEnd() {
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(Bytes() + Used_, &End, sizeof(End));
  // The hand-off HOB stores a real memory address, valid only while Storage_ stays in place.
  const uint64_t EndAddress = reinterpret_cast<uintptr_t>(Bytes() + Used_);
  std::memcpy(Bytes() + offsetof(HandoffInfoTable, EfiEndOfHobList), &EndAddress, sizeof(EndAddress));
}

bool HobList::AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size) {
  // Five data bytes give 24 + 5 = 29, padded to 32.
  const size_t Length = AlignUp8(sizeof(EFI_HOB_GUID_TYPE) + Size);
  // 0xFFF8 is the largest multiple of 8 the 16-bit length holds; room is also kept for the end
  // HOB.
  if (Length > 0xFFF8 || Used_ + Length + sizeof(EFI_HOB_GENERIC_HEADER) > kCapacityBytes) {
    return false;
  }
  EFI_HOB_GUID_TYPE Header{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(Length), 0}, Guid};
  uint8_t *At = Bytes() + Used_;
  // Clears the old end HOB and leaves the padding zero.
  std::memset(At, 0, Length);
  std::memcpy(At, &Header, sizeof(Header));
  if (Size != 0) {
    std::memcpy(At + sizeof(Header), Data, Size);
  }
  Used_ += Length;
  WriteEnd();
  return true;
}

void *HobList::Start() { return Absent ? nullptr : Storage_.data(); }

bool HobList::Contains(const void *Address, size_t Size) const {
  const uintptr_t Begin = reinterpret_cast<uintptr_t>(Storage_.data());
  const uintptr_t End = Begin + Used_ + sizeof(EFI_HOB_GENERIC_HEADER);
  const uintptr_t At = reinterpret_cast<uintptr_t>(Address);
  // Comparing Size with the remaining space avoids a wrap in At + Size.
  return At >= Begin && At <= End && Size <= End - At;
}

}  // namespace host
