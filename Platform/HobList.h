// A HOB list as the pre-memory phase leaves it: a hand-off HOB, GUID HOBs with the
// 24-byte GUID HOB header, and the end-of-list HOB.
#pragma once

#include <cstdint>
#include <vector>

#include "Pi/PiHob.h"

namespace host {

class HobList {
 public:
  HobList();
  // Appends a GUID HOB; Data is copied behind the header (length padded to 8).
  void AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size);
  // The list's start, or NULL when Absent is set (no HOB list handed over).
  void *Start();
  bool Absent = false;

 private:
  std::vector<uint64_t> Storage_;  // 8-byte aligned
  size_t Used_ = 0;
};

}  // namespace host
