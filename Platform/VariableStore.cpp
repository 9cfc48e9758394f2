/*
 * Keeps UEFI variables in one ordered map, keyed by UTF-16 name and GUID text, and serves it
 * through two faces. Driver calls check their raw pointers and answer with EFI status codes; host
 * calls turn UTF-8 names into the same keys and skip those checks. Saving walks the map into JSON
 * text and then writes that to a file. Loading checks the whole text into a separate map and swaps
 * it in only at the end, so a bad file leaves the store as it was.
 */
#include "Platform/VariableStore.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "Platform/PcdDatabase.h"

namespace host {

namespace {

// A name longer than this without its terminating zero is taken as unterminated.
constexpr size_t kMaxNameChars = 1024;
// Bits 0 to 6. Set and LoadText both refuse a value with a higher bit, such as 0x80.
constexpr uint32_t kKnownAttributes = 0x7F;
constexpr const char *kFormatName = "ipmi-variable-store";
// LoadText accepts exactly this number, so raising it makes files saved under the old one
// unloadable.
constexpr int kFormatVersion = 1;

// The zero must lie within the first kMaxNameChars units, so the longest name that passes has
// 1023. An empty name passes too; Set rejects it separately. On false, Out is left untouched.
bool ReadName(const CHAR16 *Name, std::u16string *Out) {
  for (size_t I = 0; I < kMaxNameChars; I++) {
    if (Name[I] == 0) {
      Out->assign(Name, I);
      return true;
    }
  }
  return false;
}

std::string ToHex(const std::vector<uint8_t> &Data) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(Data.size() * 2);
  for (uint8_t Byte : Data) {
    Text.push_back(Digits[Byte >> 4]);
    Text.push_back(Digits[Byte & 0xF]);
  }
  return Text;
}

// Reverses ToHex. On false, Data may already hold the bytes before the bad digit, so the caller
// must drop it.
bool FromHex(const std::string &Text, std::vector<uint8_t> *Data) {
  if (Text.size() % 2 != 0) {
    return false;
  }
  Data->clear();
  for (size_t I = 0; I < Text.size(); I += 2) {
    const int High = HexDigit(Text[I]);
    const int Low = HexDigit(Text[I + 1]);
    if (High < 0 || Low < 0) {
      return false;
    }
    Data->push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return true;
}

void SetError(std::string *Error, const std::string &Text) {
  if (Error != nullptr) {
    *Error = Text;
  }
}

}  // namespace

bool Utf8ToUtf16(const std::string &In, std::u16string *Out) {
  Out->clear();
  for (size_t I = 0; I < In.size();) {
    const uint8_t Lead = static_cast<uint8_t>(In[I]);
    uint32_t Cp;
    size_t Extra;
    if (Lead < 0x80) {
      Cp = Lead, Extra = 0;
    } else if ((Lead & 0xE0) == 0xC0) {
      Cp = Lead & 0x1F, Extra = 1;
    } else if ((Lead & 0xF0) == 0xE0) {
      Cp = Lead & 0x0F, Extra = 2;
    } else if ((Lead & 0xF8) == 0xF0) {
      Cp = Lead & 0x07, Extra = 3;
    } else {
      return false;
    }
    // The last continuation byte sits at I + Extra, so this check keeps the loop below inside the
    // string: E2 82 alone has Extra 2 and size 2, and is refused as cut short.
    if (I + Extra >= In.size()) {
      return false;
    }
    for (size_t K = 1; K <= Extra; K++) {
      const uint8_t Next = static_cast<uint8_t>(In[I + K]);
      if ((Next & 0xC0) != 0x80) {
        return false;
      }
      Cp = Cp << 6 | (Next & 0x3F);
    }
    // Smallest code point for each count of continuation bytes. A lower one is an overlong form:
    // C0 80 decodes to 0, below 0x80, and fails. Otherwise one name could have several spellings.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (Cp < kMinimum[Extra] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
      return false;
    }
    // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      Out->push_back(static_cast<char16_t>(0xD800 + (Cp >> 10)));
      Out->push_back(static_cast<char16_t>(0xDC00 + (Cp & 0x3FF)));
    } else {
      Out->push_back(static_cast<char16_t>(Cp));
    }
    I += Extra + 1;
  }
  return true;
}

bool Utf16ToUtf8(const std::u16string &In, std::string *Out) {
  Out->clear();
  for (size_t I = 0; I < In.size(); I++) {
    uint32_t Cp = In[I];
    if (Cp >= 0xD800 && Cp <= 0xDBFF) {
      if (I + 1 >= In.size() || In[I + 1] < 0xDC00 || In[I + 1] > 0xDFFF) {
        return false;
      }
      Cp = 0x10000 + ((Cp - 0xD800) << 10) + (In[I + 1] - 0xDC00);
      I++;
    } else if (Cp >= 0xDC00 && Cp <= 0xDFFF) {
      return false;
    }
    if (Cp < 0x80) {
      Out->push_back(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
      Out->push_back(static_cast<char>(0xC0 | Cp >> 6));
      Out->push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      Out->push_back(static_cast<char>(0xE0 | Cp >> 12));
      Out->push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out->push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
      Out->push_back(static_cast<char>(0xF0 | Cp >> 18));
      Out->push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
      Out->push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out->push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
  }
  return true;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Vendor, uint32_t *Attributes, UINTN *DataSize,
                              void *Data) {
  GetCount++;
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Key16;
  if (!ReadName(Name, &Key16)) {
    return EFI_INVALID_PARAMETER;
  }
  // The injected status comes after the argument checks, so a malformed call still gets
  // EFI_INVALID_PARAMETER, but before the lookup, so it hides whether the variable exists.
  if (FailGet != EFI_SUCCESS) {
    return FailGet;
  }
  auto It = Vars_.find({Key16, GuidKey(*Vendor)});
  if (It == Vars_.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable &V = It->second;
  // The attributes come back with a size probe as well.
  if (Attributes != nullptr) {
    *Attributes = V.Attributes;
  }
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only after the size, so that a probe with *DataSize 0 and a null Data learns the size
  // of a non-empty variable instead of failing here.
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *DataSize = V.Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Vendor, uint32_t Attributes, UINTN DataSize,
                              const void *Data) {
  SetCount++;
  if (Name == nullptr || Vendor == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Key16;
  if (!ReadName(Name, &Key16) || Key16.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // Runtime access without boot-services access is not a valid combination.
  if ((Attributes & ~kKnownAttributes) != 0 ||
      ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (FailSet != EFI_SUCCESS) {
    return FailSet;
  }
  const Key K{Key16, GuidKey(*Vendor)};
  auto It = Vars_.find(K);
  // Deletion is settled before the attributes are compared, so a caller can delete with size 0
  // without knowing the stored attributes.
  if (DataSize == 0 || Attributes == 0) {
    if (It == Vars_.end()) {
      return EFI_NOT_FOUND;
    }
    Vars_.erase(It);
    return EFI_SUCCESS;
  }
  // A variable stored with attributes 7 refuses a Set with 3; it has to be deleted first to change
  // them.
  if (It != Vars_.end() && It->second.Attributes != Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize > MaxVariableSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  Vars_[K] = {Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}

// Steps through the map in key order, by name and then by GUID text. The caller's Name and Vendor
// are the only cursor, so the store holds no walk state.
EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) const {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The current name must be terminated within the buffer the caller describes.
  const size_t Chars = *NameSize / sizeof(CHAR16);
  size_t Length = 0;
  while (Length < Chars && Name[Length] != 0) {
    Length++;
  }
  // No zero found in the buffer. A *NameSize below 2 also ends here, as Chars is then 0.
  if (Length == Chars) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Vars_.begin();
  if (Length != 0) {
    It = Vars_.find({std::u16string(Name, Length), GuidKey(*Vendor)});
    // The cursor must still exist: deleting the variable just returned makes the next step fail
    // rather than resume after it.
    if (It == Vars_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    ++It;
  }
  if (It == Vars_.end()) {
    return EFI_NOT_FOUND;
  }
  // In bytes with the zero: a name of 4 characters needs (4 + 1) * 2 = 10. When the buffer is too
  // small, Name and Vendor stay unchanged, so the caller can repeat the step with a larger one.
  const UINTN Needed = (It->first.first.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, It->first.first.c_str(), Needed);
  ParseGuid(It->first.second, Vendor);
  *NameSize = Needed;
  return EFI_SUCCESS;
}

VariableStore::Key VariableStore::KeyOf(const std::string &Name, const EFI_GUID &Vendor) {
  std::u16string Key16;
  Utf8ToUtf16(Name, &Key16);
  return {Key16, GuidKey(Vendor)};
}

// Bypasses Set's checks, counters and injected failure. It replaces the attributes along with the
// data, and empty data is stored, not taken as a delete.
void VariableStore::Put(const std::string &Name, const EFI_GUID &Vendor, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
  Vars_[KeyOf(Name, Vendor)] = {Attributes, std::move(Data)};
}

std::optional<Variable> VariableStore::Find(const std::string &Name, const EFI_GUID &Vendor) const {
  auto It = Vars_.find(KeyOf(Name, Vendor));
  if (It == Vars_.end()) {
    return std::nullopt;
  }
  // A copy, so later changes to the store do not reach the caller's value.
  return It->second;
}

void VariableStore::Erase(const std::string &Name, const EFI_GUID &Vendor) { Vars_.erase(KeyOf(Name, Vendor)); }

bool VariableStore::SaveText(std::string *Text, std::string *Error) const {
  nlohmann::json Document;
  Document["format"] = kFormatName;
  Document["version"] = kFormatVersion;
  Document["variables"] = nlohmann::json::array();
  for (const auto &[K, V] : Vars_) {
    std::string Name;
    // Set takes names as raw 16-bit units, so an unpaired surrogate can be in the map. One such
    // name fails the whole save, and *Text is not touched.
    if (!Utf16ToUtf8(K.first, &Name)) {
      SetError(Error, "variable store: a variable name is not valid UTF-16; nothing saved");
      return false;
    }
    Document["variables"].push_back(
        {{"name", Name}, {"guid", K.second}, {"attributes", V.Attributes}, {"data", ToHex(V.Data)}});
  }
  *Text = Document.dump(2) + '\n';
  return true;
}

bool VariableStore::Save(const std::string &Path, std::string *Error) const {
  std::string Text;
  if (!SaveText(&Text, Error)) {
    return false;
  }
  // Beside the target, so the rename stays within one directory; the process id keeps two
  // processes from sharing a temporary file.
  const std::string Temporary = Path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    if (!Out) {
      SetError(Error, "variable store: cannot create " + Temporary);
      return false;
    }
    Out << Text;
    // Flushed so that a write error shows up here, while the old file at Path is still intact. The
    // enclosing block then closes the stream before the rename.
    Out.flush();
    if (!Out) {
      Out.close();
      std::remove(Temporary.c_str());
      SetError(Error, "variable store: cannot write " + Temporary);
      return false;
    }
  }
  std::error_code Code;
  std::filesystem::rename(Temporary, Path, Code);
  if (Code) {
    std::remove(Temporary.c_str());
    SetError(Error, "variable store: cannot rename " + Temporary + " to " + Path + ": " + Code.message());
    return false;
  }
  return true;
}

bool VariableStore::Load(const std::string &Path, std::string *Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    SetError(Error, "variable store: cannot open " + Path);
    return false;
  }
  std::stringstream Text;
  Text << In.rdbuf();
  return LoadText(Text.str(), Path, Error);
}

bool VariableStore::LoadText(const std::string &Text, const std::string &Name, std::string *Error) {
  // With exceptions off, a syntax error yields a discarded value, tested below.
  const nlohmann::json Document = nlohmann::json::parse(Text, nullptr, false);
  auto Fail = [&](const std::string &Why) {
    SetError(Error, "variable store: " + Name + " is damaged: " + Why + "; nothing loaded");
    return false;
  };
  if (Document.is_discarded()) {
    return Fail("not valid JSON");
  }
  // Compared as JSON values: value() would throw on a "format" of another type.
  if (!Document.is_object() || !Document.contains("format") || Document["format"] != kFormatName) {
    return Fail("not a variable store file");
  }
  if (!Document.contains("version") || Document["version"] != kFormatVersion) {
    return Fail("unknown version");
  }
  if (!Document.contains("variables") || !Document["variables"].is_array()) {
    return Fail("no variable list");
  }

  std::map<Key, Variable> Loaded;
  size_t Index = 0;
  for (const nlohmann::json &Entry : Document["variables"]) {
    const std::string Where = "variable " + std::to_string(Index++);
    // Each contains must come before its operator[], which on a const JSON object requires the key
    // to exist.
    if (!Entry.is_object() || !Entry.contains("name") || !Entry["name"].is_string() || !Entry.contains("guid") ||
        !Entry["guid"].is_string() || !Entry.contains("attributes") || !Entry["attributes"].is_number_unsigned() ||
        !Entry.contains("data") || !Entry["data"].is_string()) {
      return Fail(Where + " lacks a name, guid, attributes or data field of the right type");
    }
    std::u16string Name;
    if (!Utf8ToUtf16(Entry["name"].get<std::string>(), &Name) || Name.empty()) {
      return Fail(Where + " has an empty or invalid name");
    }
    EFI_GUID Vendor;
    if (!ParseGuid(Entry["guid"].get<std::string>(), &Vendor)) {
      return Fail(Where + " has a malformed guid");
    }
    // Read as 64 bits and checked before narrowing: 0x100000007 cast first would pass as 7.
    const uint64_t Attributes = Entry["attributes"].get<uint64_t>();
    if (Attributes == 0 || (Attributes & ~uint64_t{kKnownAttributes}) != 0) {
      return Fail(Where + " has invalid attributes");
    }
    Variable V{static_cast<uint32_t>(Attributes), {}};
    // Empty data is refused because Set could never have stored it. The size limit is the one in
    // force at loading.
    if (!FromHex(Entry["data"].get<std::string>(), &V.Data) || V.Data.empty() || V.Data.size() > MaxVariableSize) {
      return Fail(Where + " has malformed, empty or oversized data");
    }
    // The key is rebuilt from the parsed GUID, not taken from the file's text, so it has the form
    // that Get looks up.
    if (!Loaded.emplace(Key{Name, GuidKey(Vendor)}, std::move(V)).second) {
      return Fail(Where + " repeats an earlier variable");
    }
  }
  Vars_ = std::move(Loaded);
  return true;
}

}  // namespace host
