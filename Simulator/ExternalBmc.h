// A BMC that nobody here wrote: OpenIPMI's BMC simulator (ipmi_sim), reached over its
// serial "VM" connection on the loopback address. It stands behind the interface models
// in place of SimulatedBmc, so the driver meets a real peer's answers.
//
// The connection carries two kinds of frames, each escaped so that the end bytes never
// appear inside it (0xA0, 0xA1 and 0xAA travel as 0xAA followed by the byte with bit 4
// set):
//   message: [sequence][NetFn/LUN][command][data...][checksum] 0xA0
//            (the checksum makes the sum of all bytes before it 0 modulo 256)
//   control: [command][arguments...] 0xA1
// A response carries its request's sequence byte and the NetFn with bit 0 set.
//
// Waiting is in real time and bounded: the peer runs on its own clock, not ours. A
// request that gets no valid answer within the real wait is answered with empty Data,
// the face's "no answer", so the interface models stay silent and the driver sees a BMC
// that does not respond (its own time-out). The whole response time-out still counts
// as the time the request took (PeerTimeNs), so a platform whose clock follows the peer
// sees the same silence as after a full real wait, without the real seconds. A lost
// connection makes Started() false and every later request silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Simulator/Bmc.h"

namespace host {

namespace vm {
inline constexpr uint8_t MessageEnd = 0xA0;
inline constexpr uint8_t ControlEnd = 0xA1;
inline constexpr uint8_t Escape = 0xAA;
inline constexpr uint8_t EscapeBit = 0x10;

// Control commands, both directions.
inline constexpr uint8_t ControlNoAttention = 0x00;
inline constexpr uint8_t ControlAttention = 0x01;
inline constexpr uint8_t ControlReset = 0x04;
inline constexpr uint8_t ControlCapabilities = 0x08;
inline constexpr uint8_t ControlVersion = 0xFF;
inline constexpr uint8_t ProtocolVersion = 1;

// Longest frame accepted, unescaped: an IPMI message with its sequence and checksum
// bytes fits with room to spare. Longer frames are dropped whole.
inline constexpr size_t MaxFrameBytes = 512;

// The bytes on the wire for a message, checksum and end byte included.
std::vector<uint8_t> EncodeMessage(uint8_t Sequence, uint8_t NetFnLun, uint8_t Command,
                                   const std::vector<uint8_t> &Data);
// The bytes on the wire for a control command.
std::vector<uint8_t> EncodeControl(const std::vector<uint8_t> &CommandAndArguments);

struct Frame {
  bool Control = false;     // ended by ControlEnd, else by MessageEnd
  bool Malformed = false;   // too long, or a broken escape
  std::vector<uint8_t> Bytes;  // unescaped, end byte not included
};

// The answer a message frame carries to the request numbered Sequence: nullptr with the
// message (between the sequence byte and the checksum) in *Answer, or why the frame is
// not that answer (malformed, a control frame, too short to hold a completion code, a
// bad checksum, another request's sequence number).
const char *ReadAnswer(const Frame &Message, uint8_t Sequence, IpmiMessage *Answer);

// Reassembles frames from the received bytes, one byte at a time.
class FrameReader {
 public:
  // A frame when Byte ends one, else nothing.
  std::optional<Frame> Take(uint8_t Byte);

 private:
  std::vector<uint8_t> Bytes_;
  bool Escaped_ = false;
  bool Malformed_ = false;
};
}  // namespace vm

struct ExternalBmcOptions {
  std::chrono::milliseconds ConnectTimeout{2000};   // connection and version exchange
  std::chrono::milliseconds ResponseTimeout{1000};  // one request's answer, on the peer's clock
  // How much of ResponseTimeout is waited in real time; a simulator on the loopback
  // address answers well within it. The rest of an unanswered request's time-out passes
  // on the platform's clock alone.
  std::chrono::milliseconds RealWait{100};
  uint8_t Capabilities = 0;  // what we offer the peer: no power, reset, interrupt or NMI control
};

class ExternalBmc : public BmcBackend {
 public:
  // Connects to Address:Port, which must be an IPv4 loopback address, and exchanges
  // the protocol version and capabilities. Null with Error set when that fails.
  static std::unique_ptr<ExternalBmc> Connect(const std::string &Address, uint16_t Port,
                                              std::string &Error, ExternalBmcOptions Options = {});
  ~ExternalBmc() override;
  ExternalBmc(const ExternalBmc &) = delete;
  ExternalBmc &operator=(const ExternalBmc &) = delete;

  IpmiMessage Handle(const IpmiMessage &Request) override;
  // The peer's latest attention control command; frames that arrived since the last
  // look are taken first, without waiting.
  bool SmsAttention() const override;
  // Connected: the peer answers (or at least may).
  bool Started() const override;

  // Why the latest request went unanswered or the connection ended; empty when none.
  const std::string &LastError() const { return LastError_; }
  // The time the latest request took on the peer's clock: the real time to its answer
  // or to the lost connection, the whole response time-out when it went unanswered.
  uint64_t PeerTimeNs() const { return PeerTimeNs_; }

 private:
  ExternalBmc(int Socket, ExternalBmcOptions Options);

  // Reads what has arrived, waiting until Deadline at most; false when the connection ended.
  bool Receive(std::chrono::steady_clock::time_point Deadline) const;
  bool SendAll(const std::vector<uint8_t> &Bytes, std::chrono::steady_clock::time_point Deadline);
  void TakeControl(const std::vector<uint8_t> &Bytes) const;
  void Disconnect(const std::string &Why) const;

  mutable int Socket_ = -1;
  ExternalBmcOptions Options_;
  uint8_t NextSequence_ = 0;
  mutable vm::FrameReader Reader_;
  mutable std::vector<vm::Frame> Messages_;  // message frames received, not yet matched
  mutable bool Attention_ = false;
  mutable std::optional<uint8_t> PeerVersion_;
  mutable std::string LastError_;
  uint64_t PeerTimeNs_ = 0;
};

}  // namespace host
