// The address of an external BMC as users write it, on the command line (--bmc) and in
// the platform file (external = ...): "vm:HOST:PORT", the serial "VM" connection of a
// BMC simulator such as OpenIPMI's ipmi_sim. The BMC runs on this machine: HOST is a
// loopback address (127.x.x.x) or localhost.
#pragma once

#include <string>

#include "Simulator/PlatformDescription.h"

namespace host::tool {

inline constexpr const char *kExternalBmcAccepted =
    "vm:HOST:PORT with HOST a loopback address (127.x.x.x or localhost) and PORT from 1 to 65535, "
    "e.g. vm:127.0.0.1:9002";

// False with Error saying what is wrong; Out is then untouched.
bool ParseExternalBmcAddress(const std::string &Text, ExternalBmcDescription *Out, std::string *Error);

}  // namespace host::tool
