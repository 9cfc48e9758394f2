/*
 * Reads typed values out of a parsed TOML table and refuses what does not fit, with a message that
 * gives the file, line, column, key path and what is accepted. A getter returns false when its key
 * is absent, so the caller's default stands, and true when it has read a value. Problems leave by
 * exception, which is why the code after a failed check can rely on the type it tested. Every
 * lookup also records its key, and Finish refuses keys that were not asked for, so it has to come
 * after all the reads of that table.
 */
#include "TomlReader.h"

#include <cstdio>
#include <sstream>

#include "Calendar.h"

namespace host::tool {

// The cast shows a negative number as its 64-bit pattern: -1 gives sixteen F digits.
std::string Hex(int64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

namespace {

// Each bound picks its own base, decimal up to 255 and hex above: 0 and 65535 give "from 0 to
// 0xFFFF".
std::string Range(int64_t Min, int64_t Max) {
  auto Show = [](int64_t V) { return V > 255 ? Hex(V) : std::to_string(V); };
  return "from " + Show(Min) + " to " + Show(Max);
}

// The article is part of the result, as it is placed straight after "wrong type: ".
std::string TypeName(const toml::node &Node) {
  switch (Node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      return "nothing";
  }
}

}  // namespace

// A Min above Max means that no integer is accepted, and that half is left out. The names "a" and
// "b" with 0 to 3 give: one of "a", "b", or an integer from 0 to 3.
std::string DescribeChoice(const std::vector<NamedValue> &Names, int64_t Min, int64_t Max) {
  std::string Text;
  if (!Names.empty()) {
    Text = "one of";
    for (size_t Index = 0; Index < Names.size(); Index++) {
      Text += (Index == 0 ? " \"" : ", \"") + std::string(Names[Index].Name) + "\"";
    }
    if (Min <= Max) {
      Text += ", or ";
    }
  }
  if (Min <= Max) {
    Text += "an integer " + Range(Min, Max);
  }
  return Text;
}

TomlTable::TomlTable(const toml::table &Table, std::string Path, const std::string &File)
    : Table_(Table), Path_(std::move(Path)), File_(File) {}

// The top table has an empty path, so its keys get no leading dot.
std::string TomlTable::KeyPath(const char *Key) const { return Path_.empty() ? Key : Path_ + "." + Key; }

// Does not return: it always throws. The getters depend on this, since they go on to use the node
// without a further check.
void TomlTable::FailAt(const toml::source_region &Where, const std::string &KeyPath, const std::string &Problem,
                       const std::string &Accepted) const {
  std::ostringstream Text;
  Text << File_ << ":" << Where.begin.line << ":" << Where.begin.column << ": " << KeyPath << ": " << Problem;
  if (!Accepted.empty()) {
    Text << "; accepted: " << Accepted;
  }
  throw PlatformFileProblem{Text.str()};
}

void TomlTable::Fail(const char *Key, const std::string &Problem, const std::string &Accepted) const {
  const toml::node *Node = Table_.get(Key);
  // An absent key has no position of its own, so the message then points at the table that should
  // hold it.
  FailAt(Node != nullptr ? Node->source() : Table_.source(), KeyPath(Key), Problem, Accepted);
}

const toml::node *TomlTable::Lookup(const char *Key) {
  // Recorded even when the key is absent, so that Finish can list it among the accepted ones.
  Known_.emplace_back(Key);
  return Table_.get(Key);
}

// Hands out the raw node, or null when absent, for callers that check it themselves. The key still
// counts as known.
const toml::node *TomlTable::Node(const char *Key) { return Lookup(Key); }

bool TomlTable::Integer(const char *Key, int64_t Min, int64_t Max, int64_t *Out) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  const std::string Accepted = "an integer " + Range(Min, Max);
  if (!Node->is_integer()) {
    Fail(Key, "wrong type: " + TypeName(*Node), Accepted);
  }
  int64_t Value = Node->as_integer()->get();
  // Both bounds are included. The output is written only after this check, so a refused value does
  // not reach the caller.
  if (Value < Min || Value > Max) {
    Fail(Key, "out of range: " + std::to_string(Value), Accepted);
  }
  *Out = Value;
  return true;
}

bool TomlTable::Flag(const char *Key, bool *Out) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  // Only a TOML boolean will do; 0, 1 and "true" are refused.
  if (!Node->is_boolean()) {
    Fail(Key, "wrong type: " + TypeName(*Node), "true or false");
  }
  *Out = Node->as_boolean()->get();
  return true;
}

bool TomlTable::Text(const char *Key, std::string *Out) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  if (!Node->is_string()) {
    Fail(Key, "wrong type: " + TypeName(*Node), "a string");
  }
  *Out = Node->as_string()->get();
  return true;
}

// Takes a name from the list or, when Min is not above Max, a plain integer. A name's value is
// stored without a range test, so names may stand for values outside Min to Max.
bool TomlTable::Choice(const char *Key, const std::vector<NamedValue> &Names, int64_t Min, int64_t Max,
                       int64_t *Out) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  const std::string Accepted = DescribeChoice(Names, Min, Max);
  if (Node->is_string()) {
    const std::string &Name = Node->as_string()->get();
    for (const NamedValue &Candidate : Names) {
      if (Name == Candidate.Name) {
        *Out = Candidate.Value;
        return true;
      }
    }
    Fail(Key, "unknown name \"" + Name + "\"", Accepted);
  }
  // With Min above Max an integer is reported as the wrong type, because no range could be named
  // for it.
  if (!Node->is_integer() || Min > Max) {
    Fail(Key, "wrong type: " + TypeName(*Node), Accepted);
  }
  int64_t Value = Node->as_integer()->get();
  if (Value < Min || Value > Max) {
    Fail(Key, "out of range: " + std::to_string(Value), Accepted);
  }
  *Out = Value;
  return true;
}

bool TomlTable::Bytes(const char *Key, size_t MaxCount, std::vector<uint8_t> *Out) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  const std::string Accepted = "an array of at most " + std::to_string(MaxCount) + " integers from 0 to 255";
  if (!Node->is_array()) {
    Fail(Key, "wrong type: " + TypeName(*Node), Accepted);
  }
  const toml::array &Array = *Node->as_array();
  if (Array.size() > MaxCount) {
    Fail(Key, "too long: " + std::to_string(Array.size()) + " values", Accepted);
  }
  // Gathered apart and moved out at the end, so a bad item halfway leaves the caller's bytes as
  // they were. An empty array is valid and clears them.
  std::vector<uint8_t> Values;
  for (size_t Index = 0; Index < Array.size(); Index++) {
    const toml::node &Item = Array[Index];
    // Problems with an item name it and point at its own place: the third value of key k is k[2].
    const std::string ItemPath = KeyPath(Key) + "[" + std::to_string(Index) + "]";
    if (!Item.is_integer()) {
      FailAt(Item.source(), ItemPath, "wrong type: " + TypeName(Item), Accepted);
    }
    int64_t Value = Item.as_integer()->get();
    if (Value < 0 || Value > 255) {
      FailAt(Item.source(), ItemPath, "out of range: " + std::to_string(Value), Accepted);
    }
    Values.push_back(static_cast<uint8_t>(Value));
  }
  *Out = std::move(Values);
  return true;
}

// IsNow may be null only when AllowNow is false. For "now" it is set to true and Out is left
// untouched, so the caller must look at IsNow before using the time.
bool TomlTable::DateTime(const char *Key, RtcDateTime *Out, bool AllowNow, bool *IsNow) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return false;
  }
  const std::string Accepted = std::string(AllowNow ? "\"now\", " : "") +
                               "a date and time from 1970 to 2099 as 2026-12-22T10:30:15 or \"2026-12-22 10:30:15\"";
  RtcDateTime Time;
  // True only for a date with a time; a TOML date or time alone ends in the wrong-type branch.
  if (Node->is_date_time()) {
    const toml::date_time &Value = Node->as_date_time()->get();
    if (Value.offset) {
      Fail(Key, "a time-zone offset is not kept by the clocks", Accepted);
    }
    // A fraction of a second is dropped.
    Time = {static_cast<uint16_t>(Value.date.year), Value.date.month, Value.date.day,
            Value.time.hour,                        Value.time.minute, Value.time.second};
  } else if (Node->is_string()) {
    const std::string &Text = Node->as_string()->get();
    if (AllowNow && Text == "now") {
      *IsNow = true;
      return true;
    }
    if (!ParseDateText(Text, &Time)) {
      Fail(Key, "not a date and time from 1970 to 2099: \"" + Text + "\"", Accepted);
    }
  } else {
    Fail(Key, "wrong type: " + TypeName(*Node), Accepted);
  }
  // Both ways of writing the time meet here, so a native TOML value gets the same check as a
  // parsed string.
  if (!ValidDate(Time)) {
    Fail(Key, "out of range", Accepted);
  }
  if (IsNow != nullptr) {
    *IsNow = false;
  }
  *Out = Time;
  return true;
}

std::optional<TomlTable> TomlTable::Table(const char *Key) {
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return std::nullopt;
  }
  if (!Node->is_table()) {
    Fail(Key, "wrong type: " + TypeName(*Node), "a table");
  }
  // The child keeps its own record of known keys, so it needs its own Finish call; the parent's
  // covers only the parent's keys.
  return TomlTable(*Node->as_table(), KeyPath(Key), File_);
}

// An absent key and an empty array both give an empty list. Items are named by index, as in k[0],
// and each needs its own Finish.
std::vector<TomlTable> TomlTable::TableArray(const char *Key) {
  std::vector<TomlTable> Tables;
  const toml::node *Node = Lookup(Key);
  if (Node == nullptr) {
    return Tables;
  }
  const std::string Accepted = "an array of tables ([[" + KeyPath(Key) + "]])";
  if (!Node->is_array()) {
    Fail(Key, "wrong type: " + TypeName(*Node), Accepted);
  }
  const toml::array &Array = *Node->as_array();
  for (size_t Index = 0; Index < Array.size(); Index++) {
    const std::string ItemPath = KeyPath(Key) + "[" + std::to_string(Index) + "]";
    if (!Array[Index].is_table()) {
      FailAt(Array[Index].source(), ItemPath, "wrong type: " + TypeName(Array[Index]), Accepted);
    }
    Tables.emplace_back(*Array[Index].as_table(), ItemPath, File_);
  }
  return Tables;
}

// Stops at the first unknown key it meets, so a file with several is reported one at a time.
void TomlTable::Finish() const {
  for (auto &&[Key, Node] : Table_) {
    bool Known = false;
    for (const std::string &Name : Known_) {
      Known = Known || Name == Key.str();
    }
    if (!Known) {
      // The set sorts the names and drops the repeats left by keys that were looked up twice.
      std::set<std::string> Sorted(Known_.begin(), Known_.end());
      std::string Accepted;
      for (const std::string &Name : Sorted) {
        Accepted += (Accepted.empty() ? "" : ", ") + Name;
      }
      // FailAt leaves out an empty hint, so a table without any known keys gets words of its own.
      FailAt(Key.source(), KeyPath(std::string(Key.str()).c_str()), "unknown key",
             Accepted.empty() ? "no keys here" : Accepted);
    }
  }
}

}  // namespace host::tool
