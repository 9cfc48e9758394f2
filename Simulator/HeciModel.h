// The management engine's HECI protocol as another driver publishes it: it takes an
// IPMI request frame (NetFn/LUN, command, data), carries it to a BmcBackend and
// writes the reply frame (NetFn/LUN, command, completion code, data) with its full
// length. It can be told to fail, to answer short or to report a wrong length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/ProtocolDatabase.h"
#include "Protocol/IpmiHeci.h"
#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"

namespace host {

struct HeciFaults {
  // Return this status; an error status writes no reply.
  std::optional<EFI_STATUS> Status;
  // Report this reply length. A length below the frame's writes only that many
  // bytes (a short reply); one above it writes the frame and claims more (a long reply).
  std::optional<uint8_t> ReportedLength;
};

// One call as the model saw it.
struct HeciCall {
  std::vector<uint8_t> Request;
  uint8_t RequestLength = 0;
  uint8_t LengthOnEntry = 0;  // what the caller's count held
  uint32_t Flags = 0;
};

class HeciModel {
 public:
  explicit HeciModel(BmcBackend &Bmc);
  HeciModel(const HeciModel &) = delete;
  HeciModel &operator=(const HeciModel &) = delete;

  IPMI_HECI_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_STATUS InstallInto(ProtocolDatabase &Database, EFI_HANDLE *Handle);

  EFI_STATUS SendIpmiRequest(const uint8_t *Request, uint8_t RequestLength, uint8_t *Response,
                             uint8_t *ResponseLength, uint32_t Flags);

  HeciFaults Faults;
  ScheduledFaultSets<HeciFaults> Scheduled;  // faults that apply when their schedule fires
  std::vector<HeciCall> Calls;

 private:
  struct ProtocolInstance {
    IPMI_HECI_PROTOCOL Protocol;
    HeciModel *Self;
  };
  static EFI_STATUS EFIAPI Thunk(IPMI_HECI_PROTOCOL *This, UINT8 *Request, UINT8 RequestLength, UINT8 *Response,
                                 UINT8 *ResponseLength, UINT32 Flags);

  BmcBackend &Bmc_;
  std::vector<uint8_t> Frame_;  // the reply's bytes, kept for the next request
  ProtocolInstance Instance_;
};

}  // namespace host
