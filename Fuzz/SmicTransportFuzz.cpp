// The SMIC transport against a hostile BMC: data, control/status and flags register
// reads come from the fuzz input (layout in Support/PortTransportFuzz.h).
#include "IpmiInterfaceCommon.h"
#include "Simulator/SmicModel.h"
#include "Support/PortTransportFuzz.h"

namespace {

const host::fuzz::PortTransportTarget kSmic = {
    BindSmicTransport,
    3,  // data, control/status, flags
    1,
    0,
    // The BMC's error codes map to EFI_ABORTED, EFI_INVALID_PARAMETER, EFI_NO_RESPONSE
    // and EFI_DEVICE_ERROR.
    {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT, EFI_ABORTED,
     EFI_INVALID_PARAMETER, EFI_NO_RESPONSE, EFI_DEVICE_ERROR},
    true,
    true,
    false,
    [](host::HostPlatform &Platform, host::BmcBackend &Bmc, uint16_t Base) -> std::unique_ptr<host::PortDevice> {
      auto Model = std::make_unique<host::SmicModel>(Platform.Clock, Bmc);
      // A BMC without latency: the request only shows what the transport kept.
      Model->StepNs = Model->ResponseNs = 0;
      return Model->AttachTo(Platform.Ports, Base) ? std::move(Model) : nullptr;
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return host::fuzz::RunPortTransport(kSmic, Data, Size);
}
