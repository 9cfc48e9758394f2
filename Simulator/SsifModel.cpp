#include "Simulator/SsifModel.h"

#include <algorithm>

namespace host {

namespace {
constexpr size_t BlockSize = EFI_SMBUS_MAX_BLOCK_LENGTH;
constexpr size_t StartBlockMessageBytes = BlockSize - 2;   // after the 00h 01h marker
constexpr size_t MiddleBlockMessageBytes = BlockSize - 1;  // after the block number
}  // namespace

SsifModel::SsifModel(VirtualClock &Clock, BmcBackend &Bmc) : Clock_(Clock), Bmc_(Bmc) {}

bool SsifModel::AttachTo(SmbusHostController &Controller, uint8_t Address) { return Controller.Attach(Address, this); }

SmbusResponse SsifModel::Refuse() {
  ProtocolErrors++;
  SmbusResponse Nack;
  Nack.Acknowledge = false;
  return Nack;
}

SmbusResponse SsifModel::Transact(const SmbusRequest &Request) {
  // A BMC whose firmware has not started answers nothing at all.
  if (!Bmc_.Started()) {
    SmbusResponse Nack;
    Nack.Acknowledge = false;
    return Nack;
  }
  // A target acknowledges its own address, and a quick read is no more than that.
  if (Request.Operation == EfiSmbusQuickRead) {
    return {};
  }
  if (Request.Operation == EfiSmbusWriteBlock) {
    return Write(Request);
  }
  if (Request.Operation == EfiSmbusReadBlock) {
    SmbusResponse Response = Read(Request);
    Response.CorruptPec = Response.CorruptPec || F().CorruptPec;
    return Response;
  }
  return Refuse();  // SSIF uses block transfers only
}

SsifFaults &SsifModel::F(const SmbusRequest *Write) {
  // A write belongs to the request it carries (a new one from its first block on);
  // a read to the request answered last.
  FaultAccess Access;
  const std::vector<uint8_t> *Message = RequestMessages.empty() ? nullptr : &RequestMessages.back();
  Access.Serial = RequestMessages.size();
  if (Write != nullptr) {
    const bool First = Write->Command == ssif::SinglePartWrite || Write->Command == ssif::MultiPartWriteStart;
    Message = First ? &Write->Data : &Incoming_;
    Access.Serial = RequestMessages.size() + 1;
  }
  if (Message != nullptr && Message->size() >= 2) {
    Access.NetFn = static_cast<uint8_t>((*Message)[0] >> 2);
    Access.Command = (*Message)[1];
  }
  return Scheduled.For(Faults, Access);
}

SmbusResponse SsifModel::Write(const SmbusRequest &Request) {
  // The faults that apply to this write.
  SsifFaults &Active = F(&Request);
  if (Active.NackWrites != 0) {
    Active.NackWrites--;
    SmbusResponse Nack;
    Nack.Acknowledge = false;
    return Nack;
  }
  const std::vector<uint8_t> &Data = Request.Data;
  switch (Request.Command) {
    case ssif::SinglePartWrite:
      // A new request abandons whatever came before it.
      Receiving_ = false;
      if (Data.size() < 2) {
        return Refuse();
      }
      Incoming_ = Data;
      Submit();
      return {};

    case ssif::MultiPartWriteStart:
      Receiving_ = false;
      if (Data.size() != BlockSize) {
        return Refuse();
      }
      Incoming_ = Data;
      Receiving_ = true;
      HasResponse_ = false;
      return {};

    case ssif::MultiPartWriteMiddle:
    case ssif::MultiPartWriteEnd: {
      bool End = (Request.Command == ssif::MultiPartWriteEnd);
      if (!Receiving_ || (!End && (Data.size() != BlockSize)) ||
          (Incoming_.size() + Data.size() > MaxRequestLength)) {
        Receiving_ = false;
        return Refuse();
      }
      Incoming_.insert(Incoming_.end(), Data.begin(), Data.end());
      if (End) {
        Receiving_ = false;
        Submit();
      }
      return {};
    }

    default:
      return Refuse();
  }
}

void SsifModel::Submit() {
  RequestMessages.push_back(Incoming_);
  PutMessageBytes(Bmc_.Handle(MessageFromBytes(Incoming_.data(), Incoming_.size())), Response_);
  HasResponse_ = true;
  ReadyAtNs_ = Clock_.NowNs() + ResponseDelayUs * 1000;
  SendingMiddle_ = false;
  LastBlock_.reset();
}

SmbusResponse SsifModel::Read(const SmbusRequest &Request) {
  SsifFaults &Active = F();
  SmbusResponse Nack;
  Nack.Acknowledge = false;

  switch (Request.Command) {
    case ssif::ReadStart: {
      // Busy working on the request, or nothing to hand out.
      if (Active.StayBusy || !HasResponse_ || (Clock_.NowNs() < ReadyAtNs_)) {
        return Nack;
      }
      SmbusResponse Block;
      // The response stays until the next request, so a read start may be repeated.
      SendingMiddle_ = false;
      LastBlock_.reset();
      MiddleBlocksSent_ = 0;
      if (Response_.size() <= BlockSize) {
        Block.Data = Response_;
      } else {
        Block.Data = {0x00, 0x01};
        Block.Data.insert(Block.Data.end(), Response_.begin(), Response_.begin() + StartBlockMessageBytes);
        SendingMiddle_ = true;
        Offset_ = StartBlockMessageBytes;
        BlockNumber_ = 0;
      }
      if (Active.ShortStartBlocks != 0) {
        Active.ShortStartBlocks--;
        Block.Data.resize(std::min<size_t>(Active.ShortStartLength, Block.Data.size()));
        SendingMiddle_ = false;
      }
      Block.ByteCount = Active.StartByteCount;
      return Block;
    }

    case ssif::ReadMiddle:
      if (!SendingMiddle_) {
        return Nack;
      }
      if (Active.EmptyMiddleBlocks != 0) {
        Active.EmptyMiddleBlocks--;
        return {};
      }
      return NextMiddleBlock();

    case ssif::ReadRetry:
      if (!LastBlock_) {
        return Nack;
      }
      return *LastBlock_;

    default:
      ProtocolErrors++;
      return Nack;
  }
}

SmbusResponse SsifModel::NextMiddleBlock() {
  SsifFaults &Active = F();
  SmbusResponse Block;
  if (Active.ResetAfterMiddleBlocks && (MiddleBlocksSent_ >= *Active.ResetAfterMiddleBlocks)) {
    // The BMC restarted: the response is gone.
    HasResponse_ = false;
    SendingMiddle_ = false;
    LastBlock_.reset();
    Block.Acknowledge = false;
    return Block;
  }

  size_t Remaining = Response_.size() - Offset_;
  if (!Active.EndlessMiddleBlocks && (Remaining <= MiddleBlockMessageBytes)) {
    Block.Data.push_back(ssif::EndBlockNumber);
    Block.Data.insert(Block.Data.end(), Response_.begin() + Offset_, Response_.end());
    SendingMiddle_ = false;
  } else {
    uint8_t Number = Active.OutOfOrderBlockNumbers ? static_cast<uint8_t>(BlockNumber_ ^ 0x05) : BlockNumber_;
    Block.Data.push_back(Number);
    for (size_t Index = 0; Index < MiddleBlockMessageBytes; Index++) {
      // Endless blocks keep going past the message with filler bytes.
      size_t At = Offset_ + Index;
      Block.Data.push_back(At < Response_.size() ? Response_[At] : static_cast<uint8_t>(At));
    }
    Offset_ += MiddleBlockMessageBytes;
    // Block numbers count up and never take the end block's value.
    BlockNumber_ = static_cast<uint8_t>((BlockNumber_ + 1) % ssif::EndBlockNumber);
  }
  MiddleBlocksSent_++;
  Block.ByteCount = Active.MiddleByteCount;
  LastBlock_ = Block;
  return Block;
}

}  // namespace host
