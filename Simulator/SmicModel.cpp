/*
 * Plays the BMC's side of a three-register byte interface. Nothing runs by itself: each register
 * access first calls Update, which takes a handed-over step if the virtual clock has reached its
 * due time. Step then moves State_ according to the control code, gathering request bytes, passing
 * the finished request to the backend and giving out the response one byte at a time. The host
 * must write data and control code before setting BUSY, because Step uses whatever the registers
 * hold when it runs. Faults are looked up through F() at each point, so they can differ between
 * transfers.
 */
#include "Simulator/SmicModel.h"

#include <algorithm>

namespace host {

bool SmicModel::AttachTo(SimPortBus &Bus, uint16_t Base) {
  return Bus.Attach(Base, smic::RegisterCount, this, "SMIC");
}

bool SmicModel::ResponseAvailable() const {
  // False again in ReadDone, so RX_DATA_RDY drops once the last byte has been given out.
  return (State_ == State::ReadingReady || State_ == State::Reading) && Clock_.NowNs() >= ResponseAtNs_;
}

SmicFaults &SmicModel::ScheduledF() {
  FaultAccess Access;
  // The transfer under way; a WR_START handed over already belongs to the next.
  const bool Starting = Busy_ && Control_ == smic::CcWrStart;
  // WriteStarts + 1 is the number Step will assign to the waiting WR_START, so the same faults
  // apply before and after it is taken.
  Access.Serial = Starting ? WriteStarts + 1 : Transfer_;
  // While a WR_START waits, Header_ still describes the previous transfer, so NetFn and command
  // are left out.
  if (!Starting && Header_.size() >= 2) {
    Access.NetFn = static_cast<uint8_t>(Header_[0] >> 2);
    Access.Command = Header_[1];
  }
  return Scheduled.For(Faults, Access);
}

uint8_t SmicModel::Flags() {
  // The backend first, so that nothing else is live across its call.
  uint8_t Value = BmcState_.SmsAttention() ? smic::FlagSmsAtn : 0;
  const SmicFaults &Now = F();
  const bool Busy = Busy_ || Clock_.NowNs() < Now.BusyUntilNs;
  const bool TakesBytes = State_ == State::Ready || State_ == State::Writing || State_ == State::ReadDone;
  Value |= Busy ? smic::FlagBusy : 0;
  Value |= (TakesBytes && !Now.NeverTxReady) ? smic::FlagTxDataReady : 0;
  Value |= (ResponseAvailable() && !Now.NeverRxReady) ? smic::FlagRxDataReady : 0;
  return Value;
}

uint64_t SmicModel::QuietUntilNs(uint16_t, uint8_t) {
  if (!Bmc_.Started()) {
    return 0;
  }
  // Takes a step that is already due, so that its past time is not reported as the next change.
  Update();
  const SmicFaults &Active = F();
  const uint64_t Now = Clock_.NowNs();
  // Stays at the maximum when nothing is pending: then only a host write can change the registers.
  uint64_t Next = UINT64_MAX;
  if (Now < Active.BusyUntilNs) {
    Next = Active.BusyUntilNs;
  }
  if (Busy_ && !Active.BusyForever) {
    // Must match the due time in AnswerStepIfDue, or a warping clock could jump past the change.
    // BUSY set at 10000 with a StepNs of 5000 and no busy fault gives 15000.
    Next = std::min(Next, std::max(BusySetAtNs_ + StepNs, Active.BusyUntilNs));
  }
  if ((State_ == State::ReadingReady || State_ == State::Reading) && Now < ResponseAtNs_) {
    Next = std::min(Next, ResponseAtNs_);
  }
  return Next;
}

uint8_t SmicModel::ReadByte(uint16_t Offset) {
  Update();
  switch (Offset) {
    case smic::DataOffset:
      return DataOut_;
    case smic::ControlStatusOffset:
      return Status_;
    default:
      return Flags();
  }
}

void SmicModel::WriteByte(uint16_t Offset, uint8_t Value) {
  // A step that is already due must see the old data and control bytes, so it is taken before they
  // are overwritten.
  Update();
  switch (Offset) {
    case smic::DataOffset:
      DataIn_ = Value;
      break;
    case smic::ControlStatusOffset:
      Control_ = Value;
      break;
    default:
      // Only BUSY can be set by the host; the other flags are the BMC's.
      if ((Value & smic::FlagBusy) != 0 && !Busy_) {
        // Writing BUSY while it is set changes nothing, so a pending step's time does not start
        // over.
        Busy_ = true;
        BusySetAtNs_ = Clock_.NowNs();
      }
      break;
  }
  // With a StepNs of 0 the step just handed over is answered within this same write.
  Update();
}

// The BMC answers a handed-over step once its step time has passed.
void SmicModel::AnswerStepIfDue() {
  const SmicFaults &Now = F();
  if (!Busy_ || Now.BusyForever || !BmcState_.Started()) {
    return;
  }
  const uint64_t AnswerAt = std::max(BusySetAtNs_ + StepNs, Now.BusyUntilNs);
  if (Clock_.NowNs() < AnswerAt) {
    return;
  }
  // BUSY clears as the step is taken: the step already belongs to its transfer.
  Busy_ = false;
  Step();
}

void SmicModel::Answer(uint8_t StatusCode, uint8_t Data) {
  Status_ = StatusCode;
  DataOut_ = Data;
}

// READY with an error code ends the transfer.
void SmicModel::Fail(uint8_t ErrorCode) {
  // Transfer_ and Header_ are left alone, so F() keeps selecting the failed transfer's faults.
  Answer(smic::ScReady, ErrorCode);
  State_ = State::Ready;
  Request_.clear();
  Response_.clear();
}

bool SmicModel::InjectedError(bool InReadPhase, size_t ByteIndex) {
  if (!F().ErrorAt || F().ErrorAt->Times == 0 || F().ErrorAt->InReadPhase != InReadPhase ||
      F().ErrorAt->ByteIndex != ByteIndex) {
    return false;
  }
  // Each hit uses up one of Times; at 0 the injection is spent.
  F().ErrorAt->Times--;
  Fail(F().ErrorAt->ErrorCode);
  return true;
}

void SmicModel::Step() {
  // Logged before it is judged, so refused codes appear as well.
  ControlCodes.push_back(Control_);
  switch (Control_) {
    case smic::CcGetStatus:
      // In other states status and data stay untouched, and the cleared BUSY is the only answer.
      if (State_ == State::Ready) {
        Answer(smic::ScReady, smic::ErrNone);
      }
      break;

    case smic::CcWrStart:
      // Taken in any state: whatever was going on is abandoned.
      WriteStarts++;
      Transfer_ = WriteStarts;
      Request_.assign(1, DataIn_);
      Header_ = Request_;
      Response_.clear();
      State_ = State::Writing;
      // On a hit, Fail has already set status and state, so the normal answer must be skipped.
      if (!InjectedError(false, 0)) {
        Answer(smic::ScWrStart, smic::ErrNone);
      }
      break;

    case smic::CcWrNext:
    case smic::CcWrEnd:
      if (State_ != State::Writing) {
        Fail(smic::ErrIllegalControlCode);
        break;
      }
      // Checked before the byte is added, and the WR_START byte counts: at a capacity of 272 the
      // 273rd byte fails.
      if (Request_.size() >= RequestCapacity) {
        Fail(smic::ErrBufferFull);
        break;
      }
      Request_.push_back(DataIn_);
      if (Header_.size() < 2) {
        Header_.push_back(DataIn_);
      }
      if (InjectedError(false, Request_.size() - 1)) {
        break;
      }
      if (Control_ == smic::CcWrNext) {
        Answer(smic::ScWrNext, smic::ErrNone);
      } else {
        Answer(smic::ScWrEnd, smic::ErrNone);
        StartResponse();
      }
      break;

    case smic::CcRdStart:
      // Asking too early ends the transfer and discards the response. During Reading this still
      // passes, so a repeated RD_START begins again at byte 0.
      if (!ResponseAvailable()) {
        Fail(smic::ErrNoResponse);
        break;
      }
      ResponseIndex_ = 0;
      SendResponseByte(true);
      break;

    case smic::CcRdNext:
      if (State_ != State::Reading) {
        Fail(smic::ErrIllegalControlCode);
        break;
      }
      SendResponseByte(false);
      break;

    case smic::CcRdEnd:
      if (State_ != State::ReadDone) {
        Fail(smic::ErrIllegalControlCode);
        break;
      }
      Answer(smic::ScReady, smic::ErrNone);
      State_ = State::Ready;
      Transfer_ = 0;  // the transfer is over
      break;

    default:
      Fail(smic::ErrIllegalControlCode);
      break;
  }
}

// The request is complete: the BMC works on it and has the response after ResponseNs.
void SmicModel::StartResponse() {
  RequestsTaken.push_back(Request_);
  // The backend handles the request at once; only the visibility of its response is delayed.
  // Request_ holds at least two bytes here, one from WR_START and one from WR_END, as
  // MessageFromBytes needs.
  PutMessageBytes(Bmc_.Handle(MessageFromBytes(Request_.data(), Request_.size())), Response_);
  Request_.clear();
  State_ = State::ReadingReady;
  ResponseAtNs_ = Clock_.NowNs() + ResponseNs;
}

void SmicModel::SendResponseByte(bool First) {
  const size_t Index = ResponseIndex_;
  if (InjectedError(true, Index)) {
    return;
  }
  const size_t Extra = F().ExtraResponseBytes;
  // The index of the byte sent with RD_END, capped so that a huge Extra cannot wrap around. A
  // 4-byte response with Extra 2 ends at index 5, and bytes 4 and 5 read 00h.
  const size_t LastIndex =
      (Extra > std::numeric_limits<size_t>::max() - Response_.size()) ? std::numeric_limits<size_t>::max()
                                                                         : Response_.size() - 1 + Extra;
  // Whichever end comes first wins: EndReadAt 2 ends the read on the third byte.
  const bool Last = (Index >= LastIndex) || (F().EndReadAt && Index >= *F().EndReadAt);
  const uint8_t Byte = (Index < Response_.size()) ? Response_[Index] : 0x00;

  if (Last) {
    Answer(smic::ScRdEnd, Byte);
    State_ = State::ReadDone;
  } else {
    Answer(First ? smic::ScRdStart : smic::ScRdNext, Byte);
    State_ = State::Reading;
  }
  // Reached only when a byte was given out; an injected error returns earlier and leaves the index
  // alone.
  ResponseIndex_++;
}

}  // namespace host
