/*
 * Keeps PCD values in a map keyed by the text form of the token-space GUID plus the token number,
 * and converts GUIDs to and from that text. Define creates or replaces entries, while Set changes
 * only ones that exist. Define cuts a value to the declared width and Set refuses one that does
 * not fit, so a stored value fits its entry. Injected failures sit in a second map under the same
 * key.
 */
#include "Platform/PcdDatabase.h"

#include <cstdio>

namespace host {

namespace {

uint64_t WidthMask(PcdWidth Width) {
  switch (Width) {
    case PcdWidth::Bool:
      return 1;
    case PcdWidth::Uint8:
      return 0xFF;
    case PcdWidth::Uint16:
      return 0xFFFF;
    case PcdWidth::Uint32:
      return 0xFFFFFFFFull;
    case PcdWidth::Uint64:
      break;
  }
  return ~0ull;
}

}  // namespace

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string GuidKey(const EFI_GUID &Guid) {
  // Room for 36 characters and the terminator.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  uint8_t Bytes[16];
  size_t Count = 0;
  for (size_t I = 0; I < Text.size(); I++) {
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      continue;
    }
    const int High = HexDigit(Text[I]);
    const int Low = (I + 1 < Text.size()) ? HexDigit(Text[I + 1]) : -1;
    // Each group has an even number of digits, so in well-formed text a pair never straddles a
    // dash; a misplaced dash fails here as a non-digit.
    if (High < 0 || Low < 0) {
      return false;
    }
    Bytes[Count++] = static_cast<uint8_t>(High << 4 | Low);
    I++;
  }
  if (Count != 16) {
    return false;
  }
  // The text puts the most significant digits first, so bytes 01 02 03 04 become Data1 0x01020304
  // whatever the host's byte order. Guid is untouched until the whole text has parsed.
  Guid->Data1 = uint32_t{Bytes[0]} << 24 | uint32_t{Bytes[1]} << 16 | uint32_t{Bytes[2]} << 8 | Bytes[3];
  Guid->Data2 = static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
  Guid->Data3 = static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]);
  for (size_t I = 0; I < 8; I++) {
    Guid->Data4[I] = Bytes[8 + I];
  }
  return true;
}

void PcdDatabase::Define(const EFI_GUID &Space, uint64_t Token, PcdWidth Width, uint64_t Value) {
  Values_[{GuidKey(Space), Token}] = {Width, Value & WidthMask(Width)};
}

bool PcdDatabase::Has(const EFI_GUID &Space, uint64_t Token) const {
  return Values_.count({GuidKey(Space), Token}) != 0;
}

uint64_t PcdDatabase::Get(const EFI_GUID &Space, uint64_t Token) const {
  auto It = Values_.find({GuidKey(Space), Token});
  return It == Values_.end() ? 0 : It->second.Value;
}

uint64_t PcdDatabase::Read(const EFI_GUID &Space, uint64_t Token, PcdWidth Width) {
  auto It = Values_.find({GuidKey(Space), Token});
  if (It == Values_.end()) {
    MismatchedReads++;
    return 0;
  }
  // A wrong width still answers: a Uint32 entry holding 0x12345678 read as Uint8 gives 0x78 and
  // counts one mismatch.
  if (It->second.Width != Width) {
    MismatchedReads++;
  }
  return It->second.Value & WidthMask(Width);
}

EFI_STATUS PcdDatabase::Set(const EFI_GUID &Space, uint64_t Token, PcdWidth Width, uint64_t Value) {
  SetCount++;
  const Key K{GuidKey(Space), Token};
  auto It = Values_.find(K);
  if (It == Values_.end()) {
    return EFI_NOT_FOUND;
  }
  if (It->second.Width != Width || (Value & ~WidthMask(Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked last, so an injected status never hides an absent entry or a bad width or value.
  if (auto Fail = FailSet_.find(K); Fail != FailSet_.end()) {
    return Fail->second;
  }
  It->second.Value = Value;
  return EFI_SUCCESS;
}

void PcdDatabase::FailSetOf(const EFI_GUID &Space, uint64_t Token, EFI_STATUS Status) {
  const Key K{GuidKey(Space), Token};
  if (Status == EFI_SUCCESS) {
    FailSet_.erase(K);
  } else {
    FailSet_[K] = Status;
  }
}

}  // namespace host
