// What the machine recorded as it ran, as data: every message that reached each BMC,
// every scheduled fault that fired, every status code that the status-code protocols
// received. The JSON document, the summary and the trace draw on these.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

#include "Simulator/PlatformDescription.h"

namespace host::tool {

// Messages From to To (exclusive) of the BMC log: bmc, time_ns, interface, netfn, lun,
// cmd, data, answered, completion_code.
nlohmann::ordered_json BmcLogJson(const BuiltPlatform &P, size_t From, size_t To);
nlohmann::ordered_json BmcLogEntryJson(const BmcLogEntry &E);
nlohmann::ordered_json FaultFiringJson(const FaultFiring &F);
// Firings From to To (exclusive); every one without bounds.
nlohmann::ordered_json FaultsFiredJson(const BuiltPlatform &P, size_t From = 0, size_t To = SIZE_MAX);
// type, value, instance, via (smm or runtime) and, for a debug line, its debug level.
nlohmann::ordered_json StatusCodesJson(const BuiltPlatform &P);

}  // namespace host::tool
