#include "Calendar.h"

#include <cstdio>
#include <cstring>

namespace host::tool {

std::string DateText(const RtcDateTime &T) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%04u-%02u-%02u %02u:%02u:%02u", T.Year, T.Month, T.Day, T.Hour, T.Minute,
                T.Second);
  return Text;
}

namespace {

// Up to MaxDigits decimal digits at At, and nothing else: no sign, no blanks (which
// sscanf's %u would skip or take).
bool DigitsAt(const std::string &Text, size_t *At, size_t MaxDigits, unsigned *Out) {
  const size_t Start = *At;
  unsigned Value = 0;
  while (*At < Text.size() && *At - Start < MaxDigits && Text[*At] >= '0' && Text[*At] <= '9') {
    Value = Value * 10 + (unsigned)(Text[*At] - '0');
    (*At)++;
  }
  *Out = Value;
  return *At != Start;
}

bool CharAt(const std::string &Text, size_t *At, const char *Allowed) {
  if (*At >= Text.size() || Text[*At] == '\0' || std::strchr(Allowed, Text[*At]) == nullptr) {
    return false;
  }
  (*At)++;
  return true;
}

}  // namespace

bool ParseDateText(const std::string &Text, RtcDateTime *Out) {
  unsigned Year, Month, Day, Hour, Minute, Second;
  size_t At = 0;
  if (!DigitsAt(Text, &At, 4, &Year) || !CharAt(Text, &At, "-") || !DigitsAt(Text, &At, 2, &Month) ||
      !CharAt(Text, &At, "-") || !DigitsAt(Text, &At, 2, &Day) || !CharAt(Text, &At, " T") ||
      !DigitsAt(Text, &At, 2, &Hour) || !CharAt(Text, &At, ":") || !DigitsAt(Text, &At, 2, &Minute) ||
      !CharAt(Text, &At, ":") || !DigitsAt(Text, &At, 2, &Second) || At != Text.size()) {
    return false;
  }
  RtcDateTime T;
  T.Year = (uint16_t)Year;
  T.Month = (uint8_t)Month;
  T.Day = (uint8_t)Day;
  T.Hour = (uint8_t)Hour;
  T.Minute = (uint8_t)Minute;
  T.Second = (uint8_t)Second;
  if (!ValidDate(T)) {
    return false;
  }
  *Out = T;
  return true;
}

// A field out of its range (day 30 of February, hour 24, month 13) carries into the
// next one on the way to seconds, so only a real date comes back unchanged.
bool ValidDate(const RtcDateTime &T) {
  return T.Year >= 1970 && T.Year <= 2099 && DateOf(EpochSeconds(T)) == T;
}

}  // namespace host::tool
