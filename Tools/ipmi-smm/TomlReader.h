// Typed reading of TOML tables with messages that say where and what: every value
// read names its key, an unknown key or a value of the wrong type or range stops the
// reading with "<file>:<line>:<column>: <key>: <problem>; accepted: <what>".
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Simulator/RtcModel.h"

namespace host::tool {

// Thrown by the readers; caught once where the file is read.
struct PlatformFileProblem {
  std::string Message;
};

struct NamedValue {
  const char *Name;
  int64_t Value;
};

class TomlTable {
 public:
  TomlTable(const toml::table &Table, std::string Path, const std::string &File);

  // Each reader leaves Out alone when the key is absent and returns whether it was there.
  bool Integer(const char *Key, int64_t Min, int64_t Max, int64_t *Out);
  template <typename T>
  bool Number(const char *Key, T *Out, int64_t Min, int64_t Max) {
    int64_t Value = 0;
    if (!Integer(Key, Min, Max, &Value)) {
      return false;
    }
    *Out = static_cast<T>(Value);
    return true;
  }
  bool Flag(const char *Key, bool *Out);
  bool Text(const char *Key, std::string *Out);
  // A name from Names or a number from Min to Max.
  bool Choice(const char *Key, const std::vector<NamedValue> &Names, int64_t Min, int64_t Max, int64_t *Out);
  template <typename T>
  bool Choice(const char *Key, const std::vector<NamedValue> &Names, int64_t Min, int64_t Max, T *Out) {
    int64_t Value = 0;
    if (!Choice(Key, Names, Min, Max, &Value)) {
      return false;
    }
    *Out = static_cast<T>(Value);
    return true;
  }
  // An array of byte values (0 to 255), at most MaxCount of them.
  bool Bytes(const char *Key, size_t MaxCount, std::vector<uint8_t> *Out);
  // A date and time: a TOML date-time or a "YYYY-MM-DD HH:MM:SS" string (years 1970
  // to 2099). "now" is accepted when AllowNow is set and reported through *IsNow.
  bool DateTime(const char *Key, RtcDateTime *Out, bool AllowNow = false, bool *IsNow = nullptr);

  std::optional<TomlTable> Table(const char *Key);
  std::vector<TomlTable> TableArray(const char *Key);
  // The raw node, for values of more than one shape; marks the key as known.
  const toml::node *Node(const char *Key);

  // Fails on the first key that no reader asked for.
  void Finish() const;

  [[noreturn]] void Fail(const char *Key, const std::string &Problem, const std::string &Accepted) const;
  [[noreturn]] void FailAt(const toml::source_region &Where, const std::string &KeyPath, const std::string &Problem,
                           const std::string &Accepted) const;
  std::string KeyPath(const char *Key) const;

 private:
  const toml::node *Lookup(const char *Key);

  const toml::table &Table_;
  std::string Path_;
  const std::string &File_;
  std::vector<std::string> Known_;
};

// "a name (kcs, bt) or a number from 0 to 255"
std::string DescribeChoice(const std::vector<NamedValue> &Names, int64_t Min, int64_t Max);
std::string Hex(int64_t Value);

}  // namespace host::tool
