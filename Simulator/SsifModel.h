// The BMC's side of SSIF: an SMBus target that takes IPMI requests in single-part
// (02h) or multi-part (06h start, 07h middle, 08h end) block writes and hands the
// response out with block reads: 03h for a single-part response or the start of a
// multi-part one (00h 01h marker), 09h for the middle and end blocks (block number
// first, FFh on the end block), 0Ah to repeat the last middle or end block. While the
// BMC works on a request it does not acknowledge its address. Answers come from a
// BmcBackend. It can be told to answer in hostile ways (SsifFaults).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/SmbusHostController.h"
#include "Platform/VirtualClock.h"
#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"

namespace host {

namespace ssif {
constexpr uint8_t SinglePartWrite = 0x02;
constexpr uint8_t ReadStart = 0x03;
constexpr uint8_t MultiPartWriteStart = 0x06;
constexpr uint8_t MultiPartWriteMiddle = 0x07;
constexpr uint8_t MultiPartWriteEnd = 0x08;
constexpr uint8_t ReadMiddle = 0x09;
constexpr uint8_t ReadRetry = 0x0A;
constexpr uint8_t EndBlockNumber = 0xFF;
// 0x24 in the 8-bit (write) form.
constexpr uint8_t DefaultAddress = 0x12;
}  // namespace ssif

struct SsifFaults {
  // The next this many read starts answer the response cut to ShortStartLength bytes.
  uint64_t ShortStartBlocks = 0;
  uint8_t ShortStartLength = 2;
  // The next this many middle/end reads answer an empty block (not even a block number);
  // the transfer does not advance.
  uint64_t EmptyMiddleBlocks = 0;
  // Middle blocks carry scrambled block numbers (the data stays in order).
  bool OutOfOrderBlockNumbers = false;
  // Middle reads never reach the end block: they keep sending full middle blocks.
  bool EndlessMiddleBlocks = false;
  // The count byte of the read start / of middle and end blocks differs from the data.
  std::optional<uint8_t> StartByteCount;
  std::optional<uint8_t> MiddleByteCount;
  // After this many middle/end blocks the BMC resets and forgets the response.
  std::optional<uint64_t> ResetAfterMiddleBlocks;
  // Never acknowledges a read start (the BMC stays busy).
  bool StayBusy = false;
  // The next this many writes are not acknowledged.
  uint64_t NackWrites = 0;
  // Every read answers a damaged PEC byte.
  bool CorruptPec = false;
};

class SsifModel : public SmbusTarget {
 public:
  SsifModel(VirtualClock &Clock, BmcBackend &Bmc);

  bool AttachTo(SmbusHostController &Controller, uint8_t Address = ssif::DefaultAddress);
  SmbusResponse Transact(const SmbusRequest &Request) override;

  // How long the BMC works on a request before the read start is acknowledged.
  uint64_t ResponseDelayUs = 1000;
  // The largest request message (header and data) the BMC accepts.
  size_t MaxRequestLength = 2 + 255;

  SsifFaults Faults;
  ScheduledFaultSets<SsifFaults> Scheduled;  // faults that apply when their schedule fires
  // Transactions that broke the SSIF rules (a part out of sequence, a wrong length);
  // each was refused with a NACK.
  uint64_t ProtocolErrors = 0;
  // Every request message handed to the BMC (NetFn/LUN, command, data).
  std::vector<std::vector<uint8_t>> RequestMessages;

 private:
  SmbusResponse Write(const SmbusRequest &Request);
  SmbusResponse Read(const SmbusRequest &Request);
  SmbusResponse NextMiddleBlock();
  SmbusResponse Refuse();
  // The faults that apply to this write, or to a read of the last request's answer.
  SsifFaults &F(const SmbusRequest *Write = nullptr);
  void Submit();

  VirtualClock &Clock_;
  BmcBackend &Bmc_;

  bool Receiving_ = false;         // inside a multi-part write
  std::vector<uint8_t> Incoming_;  // the request message being received
  bool HasResponse_ = false;
  uint64_t ReadyAtNs_ = 0;
  std::vector<uint8_t> Response_;  // NetFn/LUN, command, completion code, data
  bool SendingMiddle_ = false;     // a multi-part read is under way
  size_t Offset_ = 0;              // next response byte of a multi-part read
  uint8_t BlockNumber_ = 0;
  uint64_t MiddleBlocksSent_ = 0;
  std::optional<SmbusResponse> LastBlock_;  // for a retry (0Ah)
};

}  // namespace host
