/*
 * Converts the BMC message log, the fired faults and the status code reports of a BuiltPlatform
 * into ordered JSON, so keys appear in the order written here. The log and fault functions take an
 * index range and call a one-record function for each index, while status codes are converted as a
 * whole. The platform itself is only read.
 */
#include "Observables.h"

#include <cstring>

#include "Pi/PiStatusCode.h"

namespace host::tool {

using json = nlohmann::ordered_json;

json BmcLogEntryJson(const BmcLogEntry &E) {
  json Entry = {{"bmc", E.Bmc},
                {"time_ns", E.TimeNs},
                {"interface", E.Interface},
                {"interface_index", E.InterfaceIndex},
                {"netfn", E.Request.NetFn},
                {"lun", E.Request.Lun},
                {"cmd", E.Request.Command},
                {"data", E.Request.Data},
                {"answered", E.Answered}};
  // An unanswered message gets null, which a reader can tell from a completion code of 0.
  Entry["completion_code"] = E.Answered ? json(E.CompletionCode) : json(nullptr);
  return Entry;
}

json BmcLogJson(const BuiltPlatform &P, size_t From, size_t To) {
  json List = json::array();
  // To may lie past the end: with 3 entries, From 1 and To 10 give entries 1 and 2, and From 3
  // gives an empty array.
  for (size_t Index = From; Index < To && Index < P.BmcLog.size(); Index++) {
    List.push_back(BmcLogEntryJson(P.BmcLog[Index]));
  }
  return List;
}

json FaultFiringJson(const FaultFiring &F) {
  return {{"time_ns", F.TimeNs},
          {"fault", F.Fault},
          {"netfn", F.NetFn ? json(*F.NetFn) : json(nullptr)},
          {"cmd", F.Command ? json(*F.Command) : json(nullptr)},
          {"match", F.Match}};
}

json FaultsFiredJson(const BuiltPlatform &P, size_t From, size_t To) {
  json List = json::array();
  const std::vector<FaultFiring> &Fired = P.Faults.Fired();
  for (size_t Index = From; Index < To && Index < Fired.size(); Index++) {
    List.push_back(FaultFiringJson(Fired[Index]));
  }
  return List;
}

json StatusCodesJson(const BuiltPlatform &P) {
  json List = json::array();
  for (const StatusCodeReport &R : P.Platform.StatusCodes.Reports()) {
    json Code = {{"type", R.Type},
                 {"type_class", R.Type & EFI_STATUS_CODE_TYPE_MASK},
                 {"severity", R.Type & 0xFF000000u},
                 {"value", R.Value},
                 {"instance", R.Instance},
                 {"via", R.ViaSmm ? "smm" : "runtime"}};
    // A debug line carries its level first in its record.
    json Level = nullptr;
    // The size is checked before the copy, so a debug report with a short record gets a null
    // level.
    if ((R.Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && R.Data.size() >= sizeof(EFI_DEBUG_LINE_RECORD)) {
      uint32_t ErrorLevel = 0;
      std::memcpy(&ErrorLevel, R.Data.data(), sizeof(ErrorLevel));
      Level = ErrorLevel;
    }
    Code["debug_level"] = Level;
    List.push_back(Code);
  }
  return List;
}

}  // namespace host::tool
