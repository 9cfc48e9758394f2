#include "Simulator/KcsModel.h"

#include <algorithm>

namespace host {

KcsModel::KcsModel(VirtualClock &Clock, BmcBackend &Bmc, uint16_t StatusOffset)
    : Clock_(Clock), Bmc_(Bmc), BmcState_(Bmc.StateSource()), StatusOffset_(StatusOffset) {}

KcsModel::~KcsModel() {
  if (Bus_ != nullptr) {
    Bus_->Detach(this);
    Bus_->Detach(&StatusPort_);
  }
}

bool KcsModel::AttachTo(SimPortBus &Bus, uint16_t Base) {
  if (!Bus.Attach(Base, 1, this, "KCS data")) {
    return false;
  }
  if (!Bus.Attach(static_cast<uint16_t>(Base + StatusOffset_), 1, &StatusPort_, "KCS status/command")) {
    Bus.Detach(this);
    return false;
  }
  Bus_ = &Bus;
  return true;
}

kcs::State KcsModel::CurrentState() {
  Update();
  return State_;
}

uint32_t KcsModel::PortRead(uint16_t Offset, uint8_t) {
  if (Offset == StatusOffset_) {
    return Status();
  }
  if (Offset != 0) {
    return 0xFF;
  }
  // Reading data_out takes the byte: OBF clears.
  Update();
  Obf_ = false;
  return DataOut_;
}

void KcsModel::PortWrite(uint16_t Offset, uint8_t, uint32_t Value) {
  if (Offset != 0 && Offset != StatusOffset_) {
    return;
  }
  Update();
  // A write while IBF is still set overwrites the byte the BMC has not taken.
  DataIn_ = static_cast<uint8_t>(Value);
  CommandLast_ = (Offset == StatusOffset_);
  Ibf_ = true;
  InputAtNs_ = Clock_.NowNs();
  // A hold the faults put on this byte: a byte of the write phase (WRITE_START begins
  // the next transfer), or one of the error exit.
  const bool Starts = CommandLast_ && DataIn_ == kcs::WriteStart;
  const KcsFaults &Now = F();
  HoldNs_ = 0;
  if (Starts || Phase_ == Phase::Write) {
    const size_t Index = Starts ? 0 : WriteByteIndex_;
    for (const KcsIbfHold &Hold : Now.IbfHolds) {
      HoldNs_ += Hold.AtWriteByte == Index ? Hold.ForNs : 0;
    }
  }
  const bool Aborts = CommandLast_ && DataIn_ == kcs::GetStatusAbort;
  if (Aborts || Phase_ == Phase::AbortData || Phase_ == Phase::AbortStatus) {
    HoldNs_ += Now.ErrorExitIbfHoldNs;
  }
}

uint64_t KcsModel::QuietUntilNs(uint16_t Offset, uint8_t) {
  if (Offset != StatusOffset_) {
    return 0;  // a data read takes the byte
  }
  Update();
  uint64_t Next = UINT64_MAX;
  if (Ibf_ && !F().NeverReady) {
    if (!BmcState_.Started()) {
      return 0;  // the backend does not say when it starts
    }
    Next = TakeAtNs(F());
  }
  if (PendingOut_) {
    Next = std::min(Next, PendingOutAtNs_);
  }
  return Next;
}

bool KcsModel::CanTakeInput(const KcsFaults &Active) { return !Active.NeverReady && BmcState_.Started(); }

KcsFaults &KcsModel::ScheduledF() {
  FaultAccess Access;
  // The transfer under way; a WRITE_START waiting in IBF already belongs to the next.
  const bool Starting = Ibf_ && CommandLast_ && DataIn_ == kcs::WriteStart;
  Access.Serial = Starting ? WriteStarts + 1 : Transfer_;
  // The header is known from the second byte of the write phase on, and stays known
  // for the rest of the transfer.
  if (!Starting && Header_.size() >= 2) {
    Access.NetFn = static_cast<uint8_t>(Header_[0] >> 2);
    Access.Command = Header_[1];
  }
  return Scheduled.For(Faults, Access);
}

uint64_t KcsModel::TakeAtNs(const KcsFaults &Active) {
  return std::max(InputAtNs_ + IbfDelayNs + HoldNs_, Active.BusyUntilNs);
}

// Takes a written byte once its time has come and offers the next output byte once
// that is due.
void KcsModel::Step() {
  const uint64_t Now = Clock_.NowNs();
  const KcsFaults *Active = Ibf_ ? &F() : nullptr;  // asked once, with a byte in IBF
  if (Active != nullptr && CanTakeInput(*Active)) {
    const uint64_t TakeAt = TakeAtNs(*Active);
    if (Now >= TakeAt) {
      // The state is set before IBF is seen clear, as the host reads it after IBF.
      Ibf_ = false;
      if (CommandLast_) {
        TakeCommand(DataIn_);
      } else {
        TakeData(DataIn_, TakeAt);
      }
    }
  }
  if (PendingOut_ && Now >= PendingOutAtNs_) {
    DataOut_ = *PendingOut_;
    Obf_ = true;
    PendingOut_.reset();
  }
}

bool KcsModel::FaultHits(const std::optional<size_t> &At, size_t Index) {
  if (!At || *At != Index || F().ErrorTransfers == 0) {
    return false;
  }
  if (F().ErrorTransfers > 0) {
    F().ErrorTransfers--;
  }
  return true;
}

void KcsModel::EnterError(uint8_t Code) {
  State_ = kcs::State::Error;
  Phase_ = Phase::Error;
  ErrorCode_ = Code;
  PendingOut_.reset();
  Request_.clear();
  Response_.clear();
}

void KcsModel::Offer(uint8_t Value, uint64_t At) {
  PendingOut_ = Value;
  PendingOutAtNs_ = At;
}

void KcsModel::TakeCommand(uint8_t Code) {
  switch (Code) {
    case kcs::GetStatusAbort:
      Aborts++;
      if (F().IgnoreAbort) {
        return;
      }
      // An abort in the middle of a transfer is itself the error to report.
      if (Phase_ == Phase::Write || Phase_ == Phase::AwaitResponse || Phase_ == Phase::Read) {
        ErrorCode_ = kcs::AbortedByCommand;
      }
      Request_.clear();
      Response_.clear();
      PendingOut_.reset();
      State_ = kcs::State::Write;
      Phase_ = Phase::AbortData;
      return;

    case kcs::WriteStart:
      // Starts a new transfer from any state; a pending response is dropped.
      WriteStarts++;
      Transfer_ = WriteStarts;
      Header_.clear();
      Request_.clear();
      Response_.clear();
      PendingOut_.reset();
      WriteEndSeen_ = false;
      WriteByteIndex_ = 0;
      if (FaultHits(F().ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(F().ErrorCode);
        return;
      }
      State_ = kcs::State::Write;
      Phase_ = Phase::Write;
      return;

    case kcs::WriteEnd:
      if (Phase_ != Phase::Write || WriteEndSeen_) {
        EnterError(kcs::IllegalControlCode);
        return;
      }
      if (FaultHits(F().ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(F().ErrorCode);
        return;
      }
      WriteEndSeen_ = true;
      return;

    default:
      EnterError(kcs::IllegalControlCode);
      return;
  }
}

void KcsModel::TakeData(uint8_t Value, uint64_t At) {
  switch (Phase_) {
    case Phase::Write:
      if (FaultHits(F().ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(F().ErrorCode);
        return;
      }
      if (Request_.size() >= MaxRequestBytes) {
        EnterError(kcs::LengthError);
        return;
      }
      Request_.push_back(Value);
      if (Header_.size() < 2) {
        Header_.push_back(Value);
      }
      if (WriteEndSeen_) {
        // The byte after WRITE_END is the last one of the request.
        if (Request_.size() < 2) {
          EnterError(kcs::LengthError);
          return;
        }
        Deliver(At);
      }
      return;

    case Phase::AbortData:
      // The data byte after GET_STATUS/ABORT: offer the error status code.
      State_ = kcs::State::Read;
      Phase_ = Phase::AbortStatus;
      Offer(ErrorCode_, At + ObfDelayNs);
      return;

    case Phase::AbortStatus:
      if (Value != kcs::Read) {
        EnterError(kcs::IllegalControlCode);
        return;
      }
      ErrorCode_ = kcs::NoError;
      if (F().AbortNeverIdle) {
        State_ = kcs::State::Error;
        Phase_ = Phase::Error;
        return;
      }
      Transfer_ = 0;  // the error exit is over
      State_ = kcs::State::Idle;
      Phase_ = Phase::Idle;
      Offer(0x00, At + ObfDelayNs);  // the dummy byte that ends the sequence
      return;

    case Phase::Read:
      if (Value != kcs::Read) {
        EnterError(kcs::IllegalControlCode);
        return;
      }
      ReadIndex_++;
      OfferNext(At + ObfDelayNs);
      return;

    case Phase::Idle:
    case Phase::AwaitResponse:
    case Phase::Error:
      // Nothing expects data here; the byte is taken and changes nothing.
      return;
  }
}

void KcsModel::Deliver(uint64_t At) {
  RequestsDelivered++;
  const IpmiMessage Request = MessageFromBytes(Request_.data(), Request_.size());
  Request_.clear();

  IpmiMessage Response = Bmc_.Handle(Request);
  if (Response.Data.empty()) {
    // No answer: the BMC stays in WRITE and never offers a byte.
    Phase_ = Phase::AwaitResponse;
    return;
  }
  PutMessageBytes(Response, Response_);
  if (F().DuplicateResponseByte && *F().DuplicateResponseByte < Response_.size()) {
    Response_.insert(Response_.begin() + static_cast<long>(*F().DuplicateResponseByte),
                     Response_[*F().DuplicateResponseByte]);
  } else if (F().DropResponseByte && *F().DropResponseByte < Response_.size()) {
    Response_.erase(Response_.begin() + static_cast<long>(*F().DropResponseByte));
  }
  Response_.insert(Response_.end(), F().ExtraResponseBytes.begin(), F().ExtraResponseBytes.end());
  if (F().CutResponseAt && *F().CutResponseAt < Response_.size()) {
    Response_.resize(*F().CutResponseAt);
  }

  ReadIndex_ = 0;
  State_ = kcs::State::Read;
  Phase_ = Phase::Read;
  OfferNext(At + ResponseDelayNs);
}

void KcsModel::OfferNext(uint64_t OfferAtNs) {
  // Nothing here changes which faults apply before the transfer ends below.
  const KcsFaults &Now = F();
  if (FaultHits(Now.ErrorAtReadByte, ReadIndex_)) {
    EnterError(Now.ErrorCode);
    return;
  }
  if (ReadIndex_ < Response_.size()) {
    if (!Now.ReadWithoutObf) {
      Offer(Response_[ReadIndex_], OfferAtNs);
    }
  } else if (Now.EndlessResponse) {
    Offer(0x5A, OfferAtNs);
  } else {
    // After the last byte is acknowledged: IDLE and the dummy byte.
    const bool Dummy = !Now.NoDummyByte;
    Transfer_ = 0;  // the transfer is over
    State_ = kcs::State::Idle;
    Phase_ = Phase::Idle;
    if (Dummy) {
      Offer(0x00, OfferAtNs);
    }
  }
}

}  // namespace host
