#include "Simulator/KcsModel.h"

#include <algorithm>

namespace host {

KcsModel::KcsModel(VirtualClock &Clock, BmcBackend &Bmc, uint16_t StatusOffset)
    : Clock_(Clock), Bmc_(Bmc), StatusOffset_(StatusOffset) {}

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
}

uint64_t KcsModel::QuietUntilNs(uint16_t Offset, uint8_t) {
  if (Offset != StatusOffset_) {
    return 0;  // a data read takes the byte
  }
  Update();
  uint64_t Next = UINT64_MAX;
  if (Ibf_ && !Faults.NeverReady) {
    if (!Bmc_.Started()) {
      return 0;  // the backend does not say when it starts
    }
    Next = std::max(InputAtNs_ + IbfDelayNs, Faults.BusyUntilNs);
  }
  if (PendingOut_) {
    Next = std::min(Next, PendingOutAtNs_);
  }
  return Next;
}

bool KcsModel::CanTakeInput() const { return !Faults.NeverReady && Bmc_.Started(); }

// Takes a written byte once its time has come and offers the next output byte once
// that is due.
void KcsModel::Step() {
  const uint64_t Now = Clock_.NowNs();
  if (Ibf_ && CanTakeInput()) {
    const uint64_t TakeAt = std::max(InputAtNs_ + IbfDelayNs, Faults.BusyUntilNs);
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
  if (!At || *At != Index || Faults.ErrorTransfers == 0) {
    return false;
  }
  if (Faults.ErrorTransfers > 0) {
    Faults.ErrorTransfers--;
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
      if (Faults.IgnoreAbort) {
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
      Request_.clear();
      Response_.clear();
      PendingOut_.reset();
      WriteEndSeen_ = false;
      WriteByteIndex_ = 0;
      if (FaultHits(Faults.ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(Faults.ErrorCode);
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
      if (FaultHits(Faults.ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(Faults.ErrorCode);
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
      if (FaultHits(Faults.ErrorAtWriteByte, WriteByteIndex_++)) {
        EnterError(Faults.ErrorCode);
        return;
      }
      if (Request_.size() >= MaxRequestBytes) {
        EnterError(kcs::LengthError);
        return;
      }
      Request_.push_back(Value);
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
      if (Faults.AbortNeverIdle) {
        State_ = kcs::State::Error;
        Phase_ = Phase::Error;
        return;
      }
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
  Response_ = MessageBytes(Response);
  if (Faults.DuplicateResponseByte && *Faults.DuplicateResponseByte < Response_.size()) {
    Response_.insert(Response_.begin() + static_cast<long>(*Faults.DuplicateResponseByte),
                     Response_[*Faults.DuplicateResponseByte]);
  } else if (Faults.DropResponseByte && *Faults.DropResponseByte < Response_.size()) {
    Response_.erase(Response_.begin() + static_cast<long>(*Faults.DropResponseByte));
  }
  Response_.insert(Response_.end(), Faults.ExtraResponseBytes.begin(), Faults.ExtraResponseBytes.end());
  if (Faults.CutResponseAt && *Faults.CutResponseAt < Response_.size()) {
    Response_.resize(*Faults.CutResponseAt);
  }

  ReadIndex_ = 0;
  State_ = kcs::State::Read;
  Phase_ = Phase::Read;
  OfferNext(At + ResponseDelayNs);
}

void KcsModel::OfferNext(uint64_t OfferAtNs) {
  if (FaultHits(Faults.ErrorAtReadByte, ReadIndex_)) {
    EnterError(Faults.ErrorCode);
    return;
  }
  if (ReadIndex_ < Response_.size()) {
    Offer(Response_[ReadIndex_], OfferAtNs);
  } else if (Faults.EndlessResponse) {
    Offer(0x5A, OfferAtNs);
  } else {
    // After the last byte is acknowledged: IDLE and the dummy byte.
    State_ = kcs::State::Idle;
    Phase_ = Phase::Idle;
    if (!Faults.NoDummyByte) {
      Offer(0x00, OfferAtNs);
    }
  }
}

}  // namespace host
