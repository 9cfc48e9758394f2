// The KCS transport against a hostile BMC: status and data register reads come from
// the fuzz input (layout in Support/PortTransportFuzz.h).
#include "IpmiInterfaceCommon.h"
#include "Simulator/KcsModel.h"
#include "Support/PortTransportFuzz.h"

namespace {

const host::fuzz::PortTransportTarget kKcs = {
    BindKcsTransport,
    2,  // data, status/command
    1,
    0,
    {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT, EFI_ABORTED, EFI_DEVICE_ERROR},
    true,
    true,
    false,
    [](host::HostPlatform &Platform, host::BmcBackend &Bmc, uint16_t Base) -> std::unique_ptr<host::PortDevice> {
      auto Model = std::make_unique<host::KcsModel>(Platform.Clock, Bmc);
      // A BMC without latency: the request only shows what the transport kept.
      Model->IbfDelayNs = Model->ObfDelayNs = Model->ResponseDelayNs = 0;
      return Model->AttachTo(Platform.Ports, Base) ? std::move(Model) : nullptr;
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return host::fuzz::RunPortTransport(kKcs, Data, Size);
}
