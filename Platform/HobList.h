// A HOB list as the pre-memory phase leaves it: a hand-off HOB, GUID HOBs with the
// 24-byte GUID HOB header, and the end-of-list HOB. Every HOB starts 8-byte aligned.
#pragma once

#include <cstdint>
#include <vector>

#include "Pi/PiHob.h"

namespace host {

class HobList {
 public:
  // Room for the whole list is set aside at once, so Start() stays where it is.
  static constexpr size_t kCapacityBytes = size_t{256} * 1024;

  HobList();
  // Appends a GUID HOB; Data is copied behind the header, the length padded to 8.
  // False (and nothing added) when the HOB does not fit the 16-bit length or the list.
  bool AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size);
  // The list's start, or NULL when Absent is set (no HOB list handed over).
  void *Start();
  // Whether [Address, Address + Size) lies inside the list, end HOB included.
  bool Contains(const void *Address, size_t Size) const;
  size_t SizeBytes() const { return Used_; }
  bool Absent = false;

 private:
  void WriteEnd();
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(Storage_.data()); }

  std::vector<uint64_t> Storage_;  // 8-byte aligned
  size_t Used_ = 0;                // bytes before the end HOB
};

}  // namespace host
