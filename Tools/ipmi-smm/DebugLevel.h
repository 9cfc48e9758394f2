// --debug LEVEL as a user would set it in the firmware's setup: the bytes of the
// "DebugMessageConfig" variable that the driver reads for its run-time debug level.
//   a preset: default (the build default), info, error, warn, all (every level but
//   pool and page)
//   level names joined by commas (error,info) or a mask (0x80000040): the variable's
//   custom switches, one per level bit it can carry
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::tool {

bool DebugConfigBytes(const std::string &Level, std::vector<uint8_t> *Bytes, std::string *Error);

}  // namespace host::tool
