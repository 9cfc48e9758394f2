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

// A message as the system interfaces carry it: the NetFn/LUN byte, the command,
// then the data.
std::vector<uint8_t> MessageBytes(const IpmiMessage &Message);
// The same bytes in place of what Bytes held, reusing its storage.
void PutMessageBytes(const IpmiMessage &Message, std::vector<uint8_t> &Bytes);
// The message in such bytes; Count is at least 2.
IpmiMessage MessageFromBytes(const uint8_t *Bytes, size_t Count);
// The response to Request without any data: its NetFn | 1, LUN and command. A BMC
// that gives no answer returns it as it is.
IpmiMessage EmptyResponse(const IpmiMessage &Request);

class BmcBackend {
 public:
  virtual ~BmcBackend() = default;
  // The response to one request; a response carries the request's NetFn | 1 and its
  // Data starts with the completion code. A BMC that has not started gives no answer:
  // the response's Data is empty (interface models then stay silent).
  virtual IpmiMessage Handle(const IpmiMessage &Request) = 0;
  // A message or event waits for system software (the interfaces' SMS_ATN).
  virtual bool SmsAttention() const = 0;
  // Whether the BMC firmware has started (answers at all) at this moment.
  virtual bool Started() const = 0;
  // The backend whose SmsAttention and Started these are: itself, or the BMC behind a
  // face that only passes messages on. Models poll them on every status read, so they
  // ask that one directly.
  virtual const BmcBackend &StateSource() const { return *this; }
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
  std::optional<uint8_t> CompletionCode;            // every request answers this completion code
  std::optional<uint8_t> WrongNetFn;                // answer with this NetFn instead
  std::optional<size_t> ResponseLength;             // cut or pad (with 0x00) the response Data
                                                    // (completion code included) to this length;
                                                    // 0 is no answer at all
};

// Network functions and commands the simulated BMC answers.
namespace ipmi {
inline constexpr uint8_t NetFnApp = 0x06;
inline constexpr uint8_t NetFnStorage = 0x0A;
inline constexpr uint8_t CmdGetDeviceId = 0x01;
inline constexpr uint8_t CmdGetSelfTestResults = 0x04;
inline constexpr uint8_t CmdSetAcpiPowerState = 0x06;
inline constexpr uint8_t CmdGetAcpiPowerState = 0x07;
inline constexpr uint8_t CmdClearMessageFlags = 0x30;
inline constexpr uint8_t CmdGetMessageFlags = 0x31;
inline constexpr uint8_t CmdGetMessage = 0x33;
inline constexpr uint8_t CmdSendMessage = 0x34;
inline constexpr uint8_t CmdGetSelTime = 0x48;
inline constexpr uint8_t CmdSetSelTime = 0x49;
inline constexpr uint8_t CmdGetSelTimeUtcOffset = 0x5C;
inline constexpr uint8_t CmdSetSelTimeUtcOffset = 0x5D;

inline constexpr uint8_t CcSuccess = 0x00;
inline constexpr uint8_t CcDataNotAvailable = 0x80;  // Get Message: queue empty
inline constexpr uint8_t CcNakOnWrite = 0x83;        // Send Message: nobody at that address
inline constexpr uint8_t CcInvalidCommand = 0xC1;
inline constexpr uint8_t CcRequestDataLengthInvalid = 0xC7;
inline constexpr uint8_t CcParameterOutOfRange = 0xC9;
inline constexpr uint8_t CcInvalidDataField = 0xCC;

// The two's complement checksum of IPMB messages: Sum + checksum == 0 (mod 256).
uint8_t IpmbChecksum(const uint8_t *Bytes, size_t Count);
}  // namespace ipmi

class SimulatedBmc : public BmcBackend {
 public:
  explicit SimulatedBmc(VirtualClock &Clock);

  IpmiMessage Handle(const IpmiMessage &Request) override;
  bool SmsAttention() const override;
  bool Started() const override;

  // Get Device ID answer data (15 bytes by default; shorter forms for older BMCs).
  std::vector<uint8_t> DeviceId = DefaultDeviceId();
  static std::vector<uint8_t> DefaultDeviceId();
  std::vector<uint8_t> SelfTestResult = {0x55, 0x00};  // 55h: no error
  // The SEL clock: seconds since 1970 at the moment SelTimeSetAtNs, running on the clock.
  uint32_t SelTimeNow() const;
  void SetSelTime(uint32_t Seconds);
  int16_t SelUtcOffset = 0x07FF;       // minutes; 0x07FF: unspecified (never set)
  uint8_t SystemPowerState = 0x2A;     // Set ACPI Power State remembers it; 2Ah: unknown
  uint8_t DevicePowerState = 0x07;     // 07h: unknown
  std::optional<uint32_t> SelTimeAnswer;  // answer Get SEL Time with this instead (e.g. 0xFFFFFFFF)
  std::optional<size_t> SelTimeAnswerLength;  // cut the Get SEL Time answer to this many bytes

  std::vector<IpmbController> Controllers;  // on IPMB channel 0
  std::deque<std::vector<uint8_t>> ReceiveQueue;  // Get Message data (channel byte first)
  static constexpr size_t ReceiveQueueCapacity = 8;  // a full queue drops new responses
  uint8_t MessageFlags() const;                   // bit 0: a message waits in the queue
  bool SendMessageQueuesNothing = false;          // Send Message is accepted, no response ever queued

  BmcFaults Faults;
  std::vector<IpmiMessage> Requests;  // every request seen, in order
  std::function<void(const IpmiMessage &)> OnRequest;

 private:
  IpmiMessage Answer(const IpmiMessage &Request);
  IpmiMessage AnswerApp(const IpmiMessage &Request);
  IpmiMessage AnswerStorage(const IpmiMessage &Request);
  uint8_t SendToIpmb(const std::vector<uint8_t> &Data);

  VirtualClock &Clock_;
  uint32_t SelTimeBase_ = 0;
  uint64_t SelTimeSetAtNs_ = 0;
};

}  // namespace host
