// The BMC behind the interface models: it takes a request message and produces the
// response message. Interface models (KCS, BT, SMIC, SSIF, HECI) carry bytes; the
// BMC answers them. SimulatedBmc is our own BMC core; other backends (an external
// BMC simulator) implement the same face.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Platform/VirtualClock.h"

namespace host {

struct IpmiMessage {
  uint8_t NetFn = 0;
  uint8_t Lun = 0;
  uint8_t Command = 0;
  std::vector<uint8_t> Data;  // request data, or completion code and response data
};

class BmcBackend {
 public:
  virtual ~BmcBackend() = default;
  // The response to one request; a response carries the request's NetFn | 1.
  virtual IpmiMessage Handle(const IpmiMessage &Request) = 0;
  // A message or event waits for system software (the interfaces' SMS_ATN).
  virtual bool SmsAttention() const = 0;
  // Whether the BMC firmware has started (answers at all) at this moment.
  virtual bool Started() const = 0;
};

// A controller on IPMB behind the BMC, reached with Send Message.
struct IpmbController {
  uint8_t SlaveAddress = 0;
  std::vector<uint8_t> DeviceId;  // Get Device ID response data (without completion code)
};

// Message-level faults; interface faults belong to the interface models.
struct BmcFaults {
  uint64_t NotStartedUntilNs = 0;                   // warm-up: not started before this time
  bool NeverStarted = false;
  std::map<uint16_t, uint8_t> CompletionCodeFor;    // (NetFn << 8 | Command) -> completion code
  std::optional<uint8_t> WrongNetFn;                // answer with this NetFn instead
  std::optional<size_t> ResponseLength;             // cut or pad (with 0x00) the response body to this length
};

class SimulatedBmc : public BmcBackend {
 public:
  explicit SimulatedBmc(VirtualClock &Clock);

  IpmiMessage Handle(const IpmiMessage &Request) override;
  bool SmsAttention() const override;
  bool Started() const override;

  // Get Device ID answer data (15 bytes by default; shorter forms for older BMCs).
  std::vector<uint8_t> DeviceId;
  // The SEL clock: seconds since 1970 at the moment SelTimeSetAtNs, running on the clock.
  uint32_t SelTimeNow() const;
  void SetSelTime(uint32_t Seconds);
  int16_t SelUtcOffset = 0;            // minutes, 0x07FF unspecified
  uint8_t SystemPowerState = 0;        // Set ACPI Power State remembers it
  uint8_t DevicePowerState = 0;
  std::optional<uint32_t> SelTimeAnswer;  // answer Get SEL Time with this instead (e.g. 0xFFFFFFFF)
  std::optional<size_t> SelTimeAnswerLength;  // cut the Get SEL Time answer to this many bytes

  std::vector<IpmbController> Controllers;  // on IPMB channel 0
  std::deque<std::vector<uint8_t>> ReceiveQueue;  // Get Message data (channel byte first)
  uint8_t MessageFlags() const;

  BmcFaults Faults;
  std::vector<IpmiMessage> Requests;  // every request seen, in order
  std::function<void(const IpmiMessage &)> OnRequest;

 private:
  VirtualClock &Clock_;
  uint32_t SelTimeBase_ = 0;
  uint64_t SelTimeSetAtNs_ = 0;
};

}  // namespace host
