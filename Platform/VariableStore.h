// The variable store behind the SMM variable protocol and the runtime variable
// services: name + vendor GUID + attributes + data. It can be saved to and loaded
// from a file so that state survives between boots.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Uefi/UefiBaseType.h"

namespace host {

struct Variable {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

class VariableStore {
 public:
  // UEFI semantics. Get: a size probe (too small a *DataSize) answers
  // EFI_BUFFER_TOO_SMALL with the size; EFI_NOT_FOUND when absent. Set: size 0 or
  // attributes 0 deletes; a new value of an existing variable keeps its attributes.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Vendor, uint32_t *Attributes, UINTN *DataSize, void *Data);
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Vendor, uint32_t Attributes, UINTN DataSize, const void *Data);
  // The variable after Name/Vendor (an empty Name starts the walk); EFI_NOT_FOUND at
  // the end, EFI_BUFFER_TOO_SMALL with the size in bytes (terminating zero included),
  // EFI_INVALID_PARAMETER when Name/Vendor is no existing variable.
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) const;

  // Host-side access by UTF-8 name.
  void Put(const std::string &Name, const EFI_GUID &Vendor, uint32_t Attributes, std::vector<uint8_t> Data);
  std::optional<Variable> Find(const std::string &Name, const EFI_GUID &Vendor) const;
  void Erase(const std::string &Name, const EFI_GUID &Vendor);
  size_t Count() const { return Vars_.size(); }

  // Whole-store persistence as JSON; Save writes a temporary file and renames it.
  // Load returns false with a message on a missing or damaged file and changes nothing.
  bool Save(const std::string &Path, std::string *Error) const;
  bool Load(const std::string &Path, std::string *Error);
  // The same with the file's text in memory (Name stands for the file in messages):
  // Save and Load are these plus the file's reading and writing.
  bool SaveText(std::string *Text, std::string *Error) const;
  bool LoadText(const std::string &Text, const std::string &Name, std::string *Error);

  // Largest data a Set accepts (EFI_OUT_OF_RESOURCES beyond).
  size_t MaxVariableSize = 0x10000;

  // Fault injection: make Get or Set of every variable fail with this status.
  EFI_STATUS FailGet = EFI_SUCCESS;
  EFI_STATUS FailSet = EFI_SUCCESS;
  uint64_t GetCount = 0;  // every driver-side Get, failed or not
  uint64_t SetCount = 0;  // every driver-side Set, failed or not

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID text
  static Key KeyOf(const std::string &Name, const EFI_GUID &Vendor);  // the host side's UTF-8 names
  std::map<Key, Variable> Vars_;
};

// UTF-8 and UTF-16 conversions of variable names; false on invalid input.
bool Utf8ToUtf16(const std::string &In, std::u16string *Out);
bool Utf16ToUtf8(const std::u16string &In, std::string *Out);

}  // namespace host
