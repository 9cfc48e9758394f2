// The BT transport against a hostile BMC: control and buffer register reads come from
// the fuzz input (layout in Support/PortTransportFuzz.h).
#include "IpmiInterfaceCommon.h"
#include "Simulator/BtModel.h"
#include "Support/PortTransportFuzz.h"

namespace {

const host::fuzz::PortTransportTarget kBt = {
    BindBtTransport,
    3,  // control, buffer, interrupt mask
    1,
    1,
    // EFI_INVALID_PARAMETER: more request data than the length byte can describe.
    {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT, EFI_INVALID_PARAMETER},
    false,
    false,
    true,
    [](host::HostPlatform &Platform, host::BmcBackend &Bmc, uint16_t Base) -> std::unique_ptr<host::PortDevice> {
      auto Model = std::make_unique<host::BtModel>(Platform.Clock, Bmc);
      // A BMC without latency: the request only shows what the transport kept.
      Model->TakeNs = Model->ResponseNs = 0;
      return Model->AttachTo(Platform.Ports, Base) ? std::move(Model) : nullptr;
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return host::fuzz::RunPortTransport(kBt, Data, Size);
}
