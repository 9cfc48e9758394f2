// `ipmi-smm platform`: the effective platform, defaults included, as a platform file
// that reads back to the same setup. One writer per table, in the order
// docs/platform-file.md describes them; every key a reader takes is written here.
#pragma once

#include <string>

#include "PlatformFile.h"

namespace host::tool {

std::string PlatformText(const PlatformSetup &Setup);

}  // namespace host::tool
