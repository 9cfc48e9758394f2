// Exit codes that scripts can rely on.
#pragma once

namespace host::tool {

inline constexpr int kExitSuccess = 0;  // the boot and every request succeeded
inline constexpr int kExitFailure = 1;  // the driver or the BMC failed: the entry or a request returned an error
inline constexpr int kExitUsage = 2;    // bad arguments, platform file, command file or state folder: nothing ran
                                        // (or the state folder could not be written afterwards)

inline constexpr const char *kExitCodesText =
    "0 success; 1 the driver or the BMC failed (entry or request error); "
    "2 bad arguments, platform file, command file or state folder";

}  // namespace host::tool
