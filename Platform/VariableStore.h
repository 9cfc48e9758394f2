// The variable store behind the SMM variable protocol and the runtime variable
// services: name + vendor GUID + attributes + data. It can be saved to and loaded
// from a file so that state survives between boots.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Uefi/UefiBaseType.h"

namespace host {

struct Variable {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

class VariableStore {
 public:
  // UEFI semantics: a size probe answers EFI_BUFFER_TOO_SMALL with the size;
  // EFI_NOT_FOUND when absent; Set with size 0 deletes.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID &Vendor, uint32_t *Attributes, UINTN *DataSize, void *Data);
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID &Vendor, uint32_t Attributes, UINTN DataSize, const void *Data);

  // Host-side access by UTF-8 name.
  void Put(const std::string &Name, const EFI_GUID &Vendor, uint32_t Attributes, std::vector<uint8_t> Data);
  std::optional<Variable> Find(const std::string &Name, const EFI_GUID &Vendor) const;
  void Erase(const std::string &Name, const EFI_GUID &Vendor);

  // Whole-store persistence; Save writes a temporary file and renames it. Load
  // returns false with a message on a missing or damaged file and changes nothing.
  bool Save(const std::string &Path, std::string *Error) const;
  bool Load(const std::string &Path, std::string *Error);

  // Fault injection: make Get or Set of every variable fail with this status.
  EFI_STATUS FailGet = EFI_SUCCESS;
  EFI_STATUS FailSet = EFI_SUCCESS;
  uint64_t SetCount = 0;

 private:
  std::map<std::pair<std::u16string, std::string>, Variable> Vars_;
};

}  // namespace host
