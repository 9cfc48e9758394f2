// --trace FILE: every port access, PCI configuration access and SMBus transaction with
// its virtual time, one JSON object a line, in time order:
//   {"time_ns":1200,"kind":"port","port":3235,"width":1,"access":"read","value":0,
//    "model":"kcs_ca2","register":"status_command"}
//   {"time_ns":5000,"kind":"smbus","address":18,"operation":"write block","command":2,
//    "pec":true,"written":[24,1],"read":[],"status":"Success"}
//   {"time_ns":0,"kind":"pci","bus":0,"device":31,"function":0,"offset":68,"width":1,
//    "access":"read","value":0}
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "InterfaceRegisters.h"

namespace host::tool {

class TraceWriter {
 public:
  explicit TraceWriter(BuiltPlatform &Platform, const PlatformDescription &Description);
  bool Open(const std::string &Path, std::string *Error);
  // Writes the transactions still pending and closes the file.
  void Finish();

 private:
  struct Sink;
  std::shared_ptr<Sink> Sink_;
};

}  // namespace host::tool
