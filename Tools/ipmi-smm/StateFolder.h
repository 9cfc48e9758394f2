// The state folder (--state DIR): what a real machine keeps between boots.
//   variables.json  the non-volatile variables (the variable store's own file format)
//   machine.json    the CMOS bytes, each BMC's SEL clock, UTC offset and power states,
//                   the POST error maps, and the host time it was written at
// Both clocks keep running while the machine is off: a later boot finds them advanced
// by the host time that passed. Each file is written to a temporary file and renamed (a
// new folder is made beside its place and renamed into it), so nothing is left half
// written; a folder that cannot be read, or whose files are damaged or do not belong
// together, is refused before anything runs.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "Machine.h"

namespace host::tool {

// The folder's two files as read, each absent when the folder does not hold it.
struct StateFiles {
  std::optional<std::string> Variables;  // variables.json
  std::optional<std::string> Machine;    // machine.json
};

class StateFolder {
 public:
  explicit StateFolder(std::string Path) : Path_(std::move(Path)) {}

  // Reads and checks the folder; a missing or empty folder is a machine never booted.
  // It reads the files and hands their contents to Take.
  bool Read(std::string *Error);
  // Checks the folder's files from their contents; the folder's path only names them
  // in messages. Nothing is kept unless both are sound together.
  bool Take(const StateFiles &Files, std::string *Error);
  // Puts what was read into the machine's platform, before its boot.
  bool ApplyTo(Machine &M, std::string *Error) const;
  // Whether the folder held the machine's clocks (they then stand in place of the file's).
  bool HoldsClocks() const { return Machine_.has_value(); }
  // Writes the machine's state after the run.
  bool Write(Machine &M, std::string *Error) const;
  // What machine.json records of the machine, but the time it is written at.
  static nlohmann::ordered_json MachineState(Machine &M);

 private:
  std::string File(const char *Name) const;

  std::string Path_;
  // Read together: variables.json's text (loaded into the machine by ApplyTo) and
  // machine.json.
  std::optional<std::string> Variables_;
  std::optional<nlohmann::ordered_json> Machine_;
};

}  // namespace host::tool
