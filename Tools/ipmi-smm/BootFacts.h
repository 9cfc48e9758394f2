// What a boot did, as data: the entry's status, the interface in use and how it was
// reached, the BMC's identity, the variable before and after, new POST errors, the
// clocks, the HECI route, and the virtual time and traffic the boot took. The JSON
// document carries it as it is; the text summary is drawn from it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "Machine.h"

namespace host::tool {

nlohmann::ordered_json CollectBootFacts(Machine &M);

// An EFI_STATUS's value and interface codes as text, as the summary shows them (the
// status's name is StatusName's).
std::string StatusHex(EFI_STATUS Status);
std::string InterfaceTypeName(unsigned Type);
std::string InterfaceStatusName(unsigned Status);

}  // namespace host::tool
