// The dynamic PCD database by token-space GUID and token (8-, 16-, 32-, 64-bit and
// boolean entries). Reads of an absent entry answer 0; sets return a status.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Uefi/UefiBaseType.h"

namespace host {

class PcdDatabase {
 public:
  uint64_t Get(const EFI_GUID &Space, uint64_t Token) const;
  EFI_STATUS Set(const EFI_GUID &Space, uint64_t Token, uint64_t Value);
  bool Has(const EFI_GUID &Space, uint64_t Token) const;
  // Sets of this token fail with FailStatus (fault injection).
  std::map<std::pair<std::string, uint64_t>, EFI_STATUS> FailSet;
  void FailSetOf(const EFI_GUID &Space, uint64_t Token, EFI_STATUS Status);
  const std::map<std::pair<std::string, uint64_t>, uint64_t> &Entries() const { return Values_; }

 private:
  std::map<std::pair<std::string, uint64_t>, uint64_t> Values_;
};

std::string GuidKey(const EFI_GUID &Guid);  // canonical text form

}  // namespace host
