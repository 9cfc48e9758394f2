/*
 * Answers IPMI requests in memory, in place of a real management controller. Handle records a
 * request, then Answer picks a handler by network function, and the result passes through
 * ApplyMessageFaults on its way back. Send Message and Get Message meet in ReceiveQueue:
 * SendToIpmb builds a controller's framed response and queues it, Get Message takes it out, and
 * the message flags are computed from whether the queue is empty. SEL time is likewise computed
 * from the virtual clock on demand instead of being ticked. The byte conversions at the top are
 * shared with the interface models, which carry messages as raw bytes.
 */
#include "Simulator/Bmc.h"

#include "Simulator/BmcFront.h"

#include <algorithm>

namespace host {

namespace ipmi {
// Two's complement checksum: the covered bytes plus the result add up to 0 modulo 256. For 20h 18h
// the sum is 38h and the result C8h.
uint8_t IpmbChecksum(const uint8_t *Bytes, size_t Count) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Count; Index++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  }
  // A sum of 0 gives 100h, which the cast cuts to 00h, so an empty range also yields 0.
  return static_cast<uint8_t>(0x100 - Sum);
}
}  // namespace ipmi

std::vector<uint8_t> MessageBytes(const IpmiMessage &Message) {
  std::vector<uint8_t> Bytes;
  PutMessageBytes(Message, Bytes);
  return Bytes;
}

// Fills the caller's buffer so that its capacity can be reused from message to message. Bytes must
// not be Message.Data itself, because it is cleared before the data is copied.
void PutMessageBytes(const IpmiMessage &Message, std::vector<uint8_t> &Bytes) {
  Bytes.clear();
  Bytes.reserve(2 + Message.Data.size());
  // NetFn takes bits 7..2 and the LUN bits 1..0: NetFn 06h with LUN 0 becomes 18h.
  Bytes.push_back(static_cast<uint8_t>((Message.NetFn << 2) | (Message.Lun & 0x03)));
  Bytes.push_back(Message.Command);
  Bytes.insert(Bytes.end(), Message.Data.begin(), Message.Data.end());
}

// Count must be at least 2, since the first two bytes are read unchecked. With exactly 2, Data
// ends up empty.
IpmiMessage MessageFromBytes(const uint8_t *Bytes, size_t Count) {
  IpmiMessage Message;
  Message.NetFn = static_cast<uint8_t>(Bytes[0] >> 2);
  Message.Lun = static_cast<uint8_t>(Bytes[0] & 0x03);
  Message.Command = Bytes[1];
  Message.Data.assign(Bytes + 2, Bytes + Count);
  return Message;
}

// Setting bit 0 turns a request NetFn into its response NetFn, 06h into 07h. Data stays empty,
// without even a completion code, so callers that want one must add it, as Reply does.
IpmiMessage EmptyResponse(const IpmiMessage &Request) {
  IpmiMessage Response;
  Response.NetFn = static_cast<uint8_t>(Request.NetFn | 1);
  Response.Lun = Request.Lun;
  Response.Command = Request.Command;
  return Response;
}

namespace {
constexpr uint64_t NsPerSecond = 1000000000ULL;
constexpr uint8_t SystemSoftwareAddress = 0x20;  // rqSA of messages from system software

// The completion code is the first byte of Data and the payload follows it, so an error reply is
// one byte long.
IpmiMessage Reply(const IpmiMessage &Request, uint8_t CompletionCode, const std::vector<uint8_t> &Data = {}) {
  IpmiMessage Response = EmptyResponse(Request);
  Response.Data.reserve(Data.size() + 1);
  Response.Data.push_back(CompletionCode);
  Response.Data.insert(Response.Data.end(), Data.begin(), Data.end());
  return Response;
}

// Low byte first: 12345678h in 4 bytes goes out as 78h 56h 34h 12h. Bytes may be at most 4,
// because a shift by 32 or more is undefined for this type.
void PutLe(std::vector<uint8_t> &Out, uint32_t Value, size_t Bytes) {
  for (size_t Index = 0; Index < Bytes; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

// Reads In without a bounds check, so callers verify the request length first.
uint32_t GetLe(const std::vector<uint8_t> &In, size_t Bytes) {
  uint32_t Value = 0;
  for (size_t Index = 0; Index < Bytes; Index++) {
    Value |= static_cast<uint32_t>(In[Index]) << (8 * Index);
  }
  return Value;
}
}  // namespace

SimulatedBmc::SimulatedBmc(VirtualClock &Clock) : Clock_(Clock) {}

std::vector<uint8_t> SimulatedBmc::DefaultDeviceId() {
  return {
      0x20,              // device ID
      0x01,              // device revision 1, no device SDRs
      0x02, 0x10,        // firmware 2.10, device available
      0x02,              // IPMI version 2.0
      0xBF,              // sensor, SDR, SEL, FRU, event receiver/generator, bridge, chassis
      0xD9, 0x7E, 0x00,  // manufacturer 32473 (the enterprise number for documentation)
      0x01, 0x00,        // product ID
      0x00, 0x00, 0x00, 0x00,  // auxiliary firmware revision
  };
}

bool SimulatedBmc::Started() const {
  return !Faults.NeverStarted && Clock_.NowNs() >= Faults.NotStartedUntilNs;
}

bool SimulatedBmc::SmsAttention() const { return (MessageFlags() & 0x01) != 0; }

// Derived from the queue on each call, so the flag cannot disagree with what Get Message would
// find.
uint8_t SimulatedBmc::MessageFlags() const { return ReceiveQueue.empty() ? 0x00 : 0x01; }

uint32_t SimulatedBmc::SelTimeNow() const {
  // Division drops part seconds: a base of 1000 set at 5 s reads 1002 at 7.9 s.
  return static_cast<uint32_t>(SelTimeBase_ + (Clock_.NowNs() - SelTimeSetAtNs_) / NsPerSecond);
}

void SimulatedBmc::SetSelTime(uint32_t Seconds) {
  // Base and moment of setting must change together, or the time elapsed before the set would be
  // added to the new value.
  SelTimeBase_ = Seconds;
  SelTimeSetAtNs_ = Clock_.NowNs();
}

IpmiMessage SimulatedBmc::Handle(const IpmiMessage &Request) {
  // Recording and the hook come before the start check, so requests sent to a BMC that is not up
  // yet are seen too, and a fault changed by the hook already applies to this request.
  Requests.push_back(Request);
  if (OnRequest) {
    OnRequest(Request);
  }
  if (!Started()) {
    // No completion code is added, and ApplyMessageFaults is bypassed.
    return EmptyResponse(Request);
  }
  // A forced completion code stands in for the answer: the command takes no effect.
  const bool Forced = Faults.CompletionCode ||
                      Faults.CompletionCodeFor.count(static_cast<uint16_t>(Request.NetFn << 8 | Request.Command)) != 0;
  // Only one side of the conditional is evaluated, so a forced Set SEL Time never reaches
  // SetSelTime. The lookup key packs both numbers: NetFn 06h with command 01h is 0601h.
  return ApplyMessageFaults(Faults, Request, Forced ? EmptyResponse(Request) : Answer(Request), true);
}

IpmiMessage SimulatedBmc::Answer(const IpmiMessage &Request) {
  switch (Request.NetFn) {
    case ipmi::NetFnApp:
      return AnswerApp(Request);
    case ipmi::NetFnStorage:
      return AnswerStorage(Request);
    default:
      // Unknown network functions and response NetFns (odd) sent as requests.
      return Reply(Request, ipmi::CcInvalidCommand);
  }
}

IpmiMessage SimulatedBmc::AnswerApp(const IpmiMessage &Request) {
  const std::vector<uint8_t> &Data = Request.Data;
  // Lengths are matched exactly, so surplus bytes are refused like missing ones. Cases that index
  // Data rely on this check having come first.
  auto LengthIs = [&](size_t Wanted) { return Data.size() == Wanted; };

  switch (Request.Command) {
    case ipmi::CmdGetDeviceId:
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      return Reply(Request, ipmi::CcSuccess, DeviceId);

    case ipmi::CmdGetSelfTestResults:
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      return Reply(Request, ipmi::CcSuccess, SelfTestResult);

    case ipmi::CmdSetAcpiPowerState: {
      if (!LengthIs(2)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      // Bit 7 set: change this state to bits 6..0, where 7Fh means no change.
      auto Apply = [](uint8_t Byte, uint8_t &State) {
        // 85h stores 05h, while 05h (bit 7 clear) and FFh leave State as it was.
        if ((Byte & 0x80) && (Byte & 0x7F) != 0x7F) State = Byte & 0x7F;
      };
      Apply(Data[0], SystemPowerState);
      Apply(Data[1], DevicePowerState);
      return Reply(Request, ipmi::CcSuccess);
    }

    case ipmi::CmdGetAcpiPowerState:
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      return Reply(Request, ipmi::CcSuccess, {SystemPowerState, DevicePowerState});

    case ipmi::CmdClearMessageFlags:
      if (!LengthIs(1)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      // The flag mirrors the queue, so lowering it means discarding all waiting messages. Other
      // bits are accepted without effect.
      if (Data[0] & 0x01) ReceiveQueue.clear();
      return Reply(Request, ipmi::CcSuccess);

    case ipmi::CmdGetMessageFlags:
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      return Reply(Request, ipmi::CcSuccess, {MessageFlags()});

    case ipmi::CmdGetMessage: {
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      if (ReceiveQueue.empty()) return Reply(Request, ipmi::CcDataNotAvailable);
      // Moved out before pop_front, which destroys the element.
      std::vector<uint8_t> Message = std::move(ReceiveQueue.front());
      ReceiveQueue.pop_front();
      return Reply(Request, ipmi::CcSuccess, Message);
    }

    case ipmi::CmdSendMessage:
      // Channel byte and the smallest IPMB request: rsSA, NetFn/LUN, checksum,
      // rqSA, rqSeq/LUN, command, checksum.
      if (Data.size() < 8) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      // This code tells only how the sending went; the controller's own completion code travels
      // inside the queued response.
      return Reply(Request, SendToIpmb(Data));

    default:
      return Reply(Request, ipmi::CcInvalidCommand);
  }
}

// Delivers a Send Message request to a controller on IPMB channel 0 and queues the
// controller's response for Get Message. Returns Send Message's completion code.
uint8_t SimulatedBmc::SendToIpmb(const std::vector<uint8_t> &Data) {
  // Only the low four bits select the channel, so 40h also counts as channel 0.
  const uint8_t Channel = Data[0] & 0x0F;
  if (Channel != 0) {
    return ipmi::CcInvalidDataField;
  }
  const uint8_t *Message = Data.data() + 1;
  // At least 7, because the caller insists on 8 bytes with the channel. The fixed indexes and the
  // subtractions of 4 and 7 below depend on that.
  const size_t MessageSize = Data.size() - 1;
  const uint8_t ResponderAddress = Message[0];
  auto Controller = std::find_if(Controllers.begin(), Controllers.end(),
                                 [&](const IpmbController &C) { return C.SlaveAddress == ResponderAddress; });
  if (Controller == Controllers.end()) {
    return ipmi::CcNakOnWrite;
  }
  // A controller drops a request with a bad checksum; the BMC only sent it.
  const bool HeaderOk = ipmi::IpmbChecksum(Message, 2) == Message[2];
  // The second checksum covers everything from rqSA up to, but not including, itself. In a 7-byte
  // message that is bytes 3 to 5, compared with byte 6.
  const bool BodyOk = ipmi::IpmbChecksum(Message + 3, MessageSize - 4) == Message[MessageSize - 1];
  if (!HeaderOk || !BodyOk) {
    return ipmi::CcSuccess;
  }

  const uint8_t NetFn = Message[1] >> 2;
  const uint8_t ResponderLun = Message[1] & 0x03;
  const uint8_t RequesterAddress = Message[3];
  const uint8_t SequenceLun = Message[4];  // rqSeq in bits 7..2, rqLUN in bits 1..0
  const uint8_t Command = Message[5];
  const size_t RequestDataSize = MessageSize - 7;

  std::vector<uint8_t> Body;  // completion code and data
  Body.reserve(1 + Controller->DeviceId.size());
  if (NetFn == ipmi::NetFnApp && Command == ipmi::CmdGetDeviceId) {
    if (RequestDataSize != 0) {
      Body.push_back(ipmi::CcRequestDataLengthInvalid);
    } else {
      Body.push_back(ipmi::CcSuccess);
      Body.insert(Body.end(), Controller->DeviceId.begin(), Controller->DeviceId.end());
    }
  } else {
    Body.push_back(ipmi::CcInvalidCommand);
  }

  // The IPMB response as it reaches system software: rqSA is left off, the rest
  // keeps its framing and both checksums.
  std::vector<uint8_t> Stored;
  Stored.reserve(7 + Body.size());  // channel, header and its checksum, rqSA, rqSeq, command, body, checksum
  Stored.push_back(Channel);
  // The roles swap, so the response is addressed to the requester's LUN: NetFn 06h with rqLUN 2
  // gives 1Eh.
  const uint8_t ResponseNetFnLun = static_cast<uint8_t>(((NetFn | 1) << 2) | (SequenceLun & 0x03));
  // The requester address is part of the checksum although it is not stored, so a reader has to
  // put it back to verify the header: 20h and 1Ch give C4h.
  const uint8_t HeaderBytes[2] = {RequesterAddress, ResponseNetFnLun};
  Stored.push_back(ResponseNetFnLun);
  Stored.push_back(ipmi::IpmbChecksum(HeaderBytes, 2));
  const size_t BodyStart = Stored.size();
  Stored.push_back(ResponderAddress);
  // The sequence number is returned unchanged so the requester can match the response, but the LUN
  // beside it is now the responder's.
  Stored.push_back(static_cast<uint8_t>((SequenceLun & 0xFC) | ResponderLun));
  Stored.push_back(Command);
  Stored.insert(Stored.end(), Body.begin(), Body.end());
  Stored.push_back(ipmi::IpmbChecksum(Stored.data() + BodyStart, Stored.size() - BodyStart));

  // A response for another requester address, or one that finds the queue full, is dropped while
  // Send Message still reports success.
  if (!SendMessageQueuesNothing && RequesterAddress == SystemSoftwareAddress &&
      ReceiveQueue.size() < ReceiveQueueCapacity) {
    ReceiveQueue.push_back(std::move(Stored));
  }
  return ipmi::CcSuccess;
}

IpmiMessage SimulatedBmc::AnswerStorage(const IpmiMessage &Request) {
  const std::vector<uint8_t> &Data = Request.Data;
  auto LengthIs = [&](size_t Wanted) { return Data.size() == Wanted; };

  switch (Request.Command) {
    case ipmi::CmdGetSelTime: {
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      std::vector<uint8_t> Time;
      PutLe(Time, SelTimeAnswer.value_or(SelTimeNow()), 4);
      // The minimum means the override can only shorten the answer; a length above 4 would
      // otherwise pad it with zeros.
      if (SelTimeAnswerLength) Time.resize(std::min(*SelTimeAnswerLength, Time.size()));
      return Reply(Request, ipmi::CcSuccess, Time);
    }

    case ipmi::CmdSetSelTime:
      if (!LengthIs(4)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      SetSelTime(GetLe(Data, 4));
      return Reply(Request, ipmi::CcSuccess);

    case ipmi::CmdGetSelTimeUtcOffset: {
      if (!LengthIs(0)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      std::vector<uint8_t> Offset;
      // A negative offset goes out in two's complement: -60 is FFC4h, sent as C4h FFh.
      PutLe(Offset, static_cast<uint16_t>(SelUtcOffset), 2);
      return Reply(Request, ipmi::CcSuccess, Offset);
    }

    case ipmi::CmdSetSelTimeUtcOffset: {
      if (!LengthIs(2)) return Reply(Request, ipmi::CcRequestDataLengthInvalid);
      // The 16-bit cast restores the sign, so FFC4h is read as -60 and not 65476.
      const int16_t Offset = static_cast<int16_t>(GetLe(Data, 2));
      // Minutes from UTC within a day either way, or 07FFh for unspecified.
      if (Offset != 0x07FF && (Offset < -1440 || Offset > 1440)) {
        // Returns before the store, so a refused offset leaves the old one in force.
        return Reply(Request, ipmi::CcParameterOutOfRange);
      }
      SelUtcOffset = Offset;
      return Reply(Request, ipmi::CcSuccess);
    }

    default:
      return Reply(Request, ipmi::CcInvalidCommand);
  }
}

}  // namespace host
