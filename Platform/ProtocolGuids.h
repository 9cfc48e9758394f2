// The GUIDs the backend installs its protocols and tables under. The backend keeps its
// own copies of the published values instead of using the driver's definitions, so
// that it links without the core it serves.
#pragma once

#include "Library/TimerLib.h"
#include "Protocol/SmbusHc.h"
#include "Protocol/StatusCode.h"

namespace host {

inline constexpr EFI_GUID kSmbusHcProtocolGuid = EFI_SMBUS_HC_PROTOCOL_GUID;
inline constexpr EFI_GUID kSmmStatusCodeProtocolGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
inline constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
inline constexpr EFI_GUID kTscFrequencyGuid = TSC_FREQUENCY_TABLE_GUID;

}  // namespace host
