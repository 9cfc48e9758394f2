// The dynamic PCD database by token-space GUID and token. Each entry has a declared
// width (8-, 16-, 32-, 64-bit or boolean), as a platform's PCD declarations give it.
// Reads of an absent entry answer 0; sets return a status and can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "Uefi/UefiBaseType.h"

namespace host {

enum class PcdWidth : uint8_t { Bool, Uint8, Uint16, Uint32, Uint64 };

struct PcdEntry {
  PcdWidth Width;
  uint64_t Value;
};

class PcdDatabase {
 public:
  using Key = std::pair<std::string, uint64_t>;

  // Host side: declares (or redeclares) an entry with its width and value.
  void Define(const EFI_GUID &Space, uint64_t Token, PcdWidth Width, uint64_t Value);
  bool Has(const EFI_GUID &Space, uint64_t Token) const;
  // The stored value; 0 when absent.
  uint64_t Get(const EFI_GUID &Space, uint64_t Token) const;

  // Driver side. Read: the value cut to Width; an absent entry or one of another width
  // answers what it holds (0 when absent) and counts in MismatchedReads.
  uint64_t Read(const EFI_GUID &Space, uint64_t Token, PcdWidth Width);
  // Set: EFI_NOT_FOUND when absent, EFI_INVALID_PARAMETER for another width or a value
  // that does not fit, the injected status when one is set for the entry.
  EFI_STATUS Set(const EFI_GUID &Space, uint64_t Token, PcdWidth Width, uint64_t Value);

  // Fault injection: sets of this entry fail with Status (EFI_SUCCESS removes it).
  void FailSetOf(const EFI_GUID &Space, uint64_t Token, EFI_STATUS Status);

  const std::map<Key, PcdEntry> &Entries() const { return Values_; }
  uint64_t MismatchedReads = 0;
  uint64_t SetCount = 0;  // every driver-side set, failed or not

 private:
  std::map<Key, PcdEntry> Values_;
  std::map<Key, EFI_STATUS> FailSet_;
};

// Canonical text form of a GUID, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in capitals.
std::string GuidKey(const EFI_GUID &Guid);
// Parses that form (either case); false on anything else.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid);
// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigit(char C);

}  // namespace host
