/*
 * Turns the text of --debug into the bytes of the debug configuration variable. A preset name
 * fills one byte and returns at once. Otherwise a mask or a list of names becomes a bit mask,
 * which is then spread over one switch byte per level in the order of kSwitches. Bytes is written
 * only on success and Error only on failure.
 */
#include "DebugLevel.h"

#include <cstdio>
#include <cstdlib>

#include "Guid/DebugMessageConfig.h"
#include "Library/DebugLib.h"

namespace host::tool {
namespace {

struct Named {
  const char *Name;
  uint32_t Value;
};

constexpr Named kPresets[] = {{"default", 0}, {"info", 1}, {"error", 2}, {"warn", 3}, {"all", 4}};

// The level bits the variable's switches carry, in switch order, with their names.
constexpr Named kSwitches[DEBUG_MESSAGE_CONFIG_SWITCH_COUNT] = {
    {"init", DEBUG_INIT},   {"warn", DEBUG_WARN},         {"load", DEBUG_LOAD},       {"fs", DEBUG_FS},
    {"info", DEBUG_INFO},   {"dispatch", DEBUG_DISPATCH}, {"variable", DEBUG_VARIABLE}, {"bm", DEBUG_BM},
    {"blkio", DEBUG_BLKIO}, {"net", DEBUG_NET},           {"undi", DEBUG_UNDI},       {"loadfile", DEBUG_LOADFILE},
    {"event", DEBUG_EVENT}, {"gcd", DEBUG_GCD},           {"cache", DEBUG_CACHE},     {"verbose", DEBUG_VERBOSE},
    {"error", DEBUG_ERROR}};

std::string Accepted() {
  std::string Text = "accepted: a preset (default, info, error, warn, all), level names joined by commas (";
  for (size_t Index = 0; Index < DEBUG_MESSAGE_CONFIG_SWITCH_COUNT; Index++) {
    Text += (Index == 0 ? "" : ", ") + std::string(kSwitches[Index].Name);
  }
  return Text + ") or a mask of those levels' bits such as 0x80000040";
}

}  // namespace

bool DebugConfigBytes(const std::string &Level, std::vector<uint8_t> *Bytes, std::string *Error) {
  std::vector<uint8_t> Config(DEBUG_MESSAGE_CONFIG_SIZE, 0);
  for (const Named &Preset : kPresets) {
    if (Level == Preset.Name) {
      Config[DEBUG_MESSAGE_CONFIG_PRESET_OFFSET] = (uint8_t)Preset.Value;
      *Bytes = Config;
      return true;
    }
  }
  uint32_t Mask = 0;
  // A leading digit selects the mask form. Base 0 lets strtoull take hexadecimal with 0x, octal
  // with a leading 0, and decimal.
  if (!Level.empty() && Level[0] >= '0' && Level[0] <= '9') {
    char *End = nullptr;
    unsigned long long Value = std::strtoull(Level.c_str(), &End, 0);
    // End catches trailing characters such as "0x40,info". A number too large for strtoull comes
    // back as its maximum, so the range test rejects it too.
    if (*End != '\0' || Value > 0xFFFFFFFFull) {
      *Error = "--debug \"" + Level + "\": not a 32-bit mask; " + Accepted();
      return false;
    }
    Mask = (uint32_t)Value;
  } else {
    size_t Start = 0;
    // The comparison includes the end of the text, so "error," yields an empty last name and is
    // refused as unknown, as is an empty Level.
    while (Start <= Level.size()) {
      size_t Comma = Level.find(',', Start);
      std::string Name = Level.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
      bool Found = false;
      for (const Named &Switch : kSwitches) {
        if (Name == Switch.Name) {
          Mask |= Switch.Value;
          Found = true;
        }
      }
      if (!Found) {
        *Error = "--debug \"" + Level + "\": unknown level \"" + Name + "\"; " + Accepted();
        return false;
      }
      if (Comma == std::string::npos) break;
      Start = Comma + 1;
    }
  }
  // Carried collects the bits that found a switch. For 0x80000050 the error and info bits find one
  // but 0x10 does not, so the whole mask is refused with "0x10" in the message rather than applied
  // in part.
  uint32_t Carried = 0;
  Config[DEBUG_MESSAGE_CONFIG_CUSTOM_OFFSET] = 1;
  for (size_t Index = 0; Index < DEBUG_MESSAGE_CONFIG_SWITCH_COUNT; Index++) {
    if ((Mask & kSwitches[Index].Value) != 0) {
      Config[DEBUG_MESSAGE_CONFIG_SWITCHES_OFFSET + Index] = 1;
      Carried |= kSwitches[Index].Value;
    }
  }
  if (Carried != Mask) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "0x%X", Mask & ~Carried);
    *Error = "--debug \"" + Level + "\": the variable has no switch for the bits " + Text + "; " + Accepted();
    return false;
  }
  *Bytes = Config;
  return true;
}

}  // namespace host::tool
