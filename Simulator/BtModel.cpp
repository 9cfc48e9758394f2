#include "Simulator/BtModel.h"

#include <algorithm>

namespace host {

bool BtModel::AttachTo(SimPortBus &Bus, uint16_t Base) { return Bus.Attach(Base, bt::RegisterCount, this, "BT"); }

BtFaults &BtModel::ScheduledF() {
  FaultAccess Access;
  Access.Serial = Transfer_;
  if (Transfer_ != 0 && RequestsTaken.back().size() >= 4) {
    Access.NetFn = static_cast<uint8_t>(RequestsTaken.back()[1] >> 2);
    Access.Command = RequestsTaken.back()[3];
  }
  return Scheduled.For(Faults, Access);
}

uint8_t BtModel::Control() {
  const bool BmcBusy =
      BBusy_ || F().NeverReady || (Clock_.NowNs() < F().BusyUntilNs);
  uint8_t Value = 0;
  Value |= H2bAtn_ ? bt::H2bAtn : 0;
  Value |= B2hAtn_ ? bt::B2hAtn : 0;
  Value |= SmsAtn_ ? bt::SmsAtn : 0;
  Value |= HBusy_ ? bt::HBusy : 0;
  Value |= BmcBusy ? bt::BBusy : 0;
  return Value;
}

uint8_t BtModel::ReadByte(uint16_t Offset) {
  Update();
  switch (Offset) {
    case bt::ControlOffset:
      return Control();
    case bt::BufferOffset: {
      const uint8_t Value = Bmc2Host_[RdPtr_];
      RdPtr_ = (RdPtr_ + 1) % bt::BufferSize;
      return Value;
    }
    default:
      return IntMask_;
  }
}

void BtModel::WriteByte(uint16_t Offset, uint8_t Value) {
  Update();
  switch (Offset) {
    case bt::ControlOffset:
      WriteControl(Value);
      break;
    case bt::BufferOffset:
      Host2Bmc_[WrPtr_] = Value;
      WrPtr_ = (WrPtr_ + 1) % bt::BufferSize;
      break;
    default:
      if ((Value & bt::HardwareReset) != 0) {
        ResetInterface();
        break;
      }
      IntMask_ = static_cast<uint8_t>((IntMask_ & ~bt::IrqEnable) | (Value & bt::IrqEnable));
      if ((Value & bt::IrqPending) != 0) {
        IntMask_ = static_cast<uint8_t>(IntMask_ & ~bt::IrqPending);
      }
      break;
  }
  // A cleared H_BUSY or a new H2B_ATN lets the BMC go on at once.
  Update();
}

// Each bit acts only when written as 1; B_BUSY and OEM0 belong to the BMC.
void BtModel::WriteControl(uint8_t Value) {
  if ((Value & bt::ClrWrPtr) != 0) {
    WrPtr_ = 0;
  }
  if ((Value & bt::ClrRdPtr) != 0) {
    RdPtr_ = 0;
  }
  if ((Value & bt::H2bAtn) != 0 && !H2bAtn_) {
    H2bAtn_ = true;
    H2bSetAtNs_ = Clock_.NowNs();
  }
  if ((Value & bt::B2hAtn) != 0) {
    B2hAtn_ = false;
  }
  if ((Value & bt::SmsAtn) != 0) {
    SmsAtn_ = false;
  }
  if ((Value & bt::HBusy) != 0) {
    HBusy_ = !HBusy_;
  }
}

uint64_t BtModel::QuietUntilNs(uint16_t Offset, uint8_t Width) {
  if (Offset <= bt::BufferOffset && Offset + Width > bt::BufferOffset) {
    return 0;
  }
  if (!Bmc_.Started()) {
    return 0;
  }
  Update();
  const BtFaults &Active = F();
  const uint64_t Now = Clock_.NowNs();
  uint64_t Next = UINT64_MAX;
  if (!Active.NeverReady && Now < Active.BusyUntilNs) {
    Next = Active.BusyUntilNs;
  }
  if (State_ == BmcState::Idle && H2bAtn_ && !BBusy_) {
    Next = std::min(Next, std::max(H2bSetAtNs_ + TakeNs, RunningSinceNs_));
  }
  // While the host holds H_BUSY nothing is posted until it writes.
  if (State_ == BmcState::Working && !HBusy_) {
    Next = std::min(Next, ReadyAtNs_);
  }
  return Next;
}

void BtModel::ResetInterface() {
  WrPtr_ = 0;
  RdPtr_ = 0;
  H2bAtn_ = false;
  B2hAtn_ = false;
  SmsAtn_ = false;
  HBusy_ = false;
  BBusy_ = false;
  IntMask_ = 0;
  State_ = BmcState::Idle;
  Pending_.clear();
  Transfer_ = 0;
}

// The BMC side, brought up to the clock's present at every host access.
void BtModel::Update() {
  const bool Attention = BmcState_.SmsAttention();
  if (Attention && !BackendAttention_) {
    SmsAtn_ = true;
  }
  BackendAttention_ = Attention;

  const uint64_t Now = Clock_.NowNs();
  if (!BmcState_.Started()) {
    Running_ = false;
    return;
  }
  if (!Running_) {
    // The BMC firmware came up now; it sees a waiting message from here on.
    Running_ = true;
    RunningSinceNs_ = Now;
  }
  const uint64_t TakeAt = std::max(H2bSetAtNs_ + TakeNs, RunningSinceNs_);
  if (State_ == BmcState::Idle && H2bAtn_ && !BBusy_ && Now >= TakeAt) {
    Take(TakeAt);
  }
  // The BMC may not write BMC2HOST while the host holds H_BUSY.
  if (State_ == BmcState::Working && Now >= ReadyAtNs_ && !HBusy_) {
    Post();
  }
}

void BtModel::Take(uint64_t AtNs) {
  BBusy_ = true;
  H2bAtn_ = false;
  const uint8_t Length = Host2Bmc_[0];
  RequestsTaken.emplace_back(Host2Bmc_, Host2Bmc_ + 1 + Length);
  Transfer_ = RequestsTaken.size();
  if (Length < 3) {
    // No room for NetFn/LUN, sequence and command: nothing to answer.
    MalformedRequests++;
    BBusy_ = false;
    Transfer_ = 0;
    return;
  }
  IpmiMessage Request;
  Request.NetFn = static_cast<uint8_t>(Host2Bmc_[1] >> 2);
  Request.Lun = static_cast<uint8_t>(Host2Bmc_[1] & 3);
  Request.Command = Host2Bmc_[3];
  Request.Data.assign(Host2Bmc_ + 4, Host2Bmc_ + 1 + Length);
  Frame(Bmc_.Handle(Request), Host2Bmc_[2], Pending_);
  State_ = BmcState::Working;
  // A fault may put the response (and B2H_ATN) a chosen time after H2B_ATN was set.
  ReadyAtNs_ = F().B2hAtnAfterNs ? H2bSetAtNs_ + *F().B2hAtnAfterNs : AtNs + ResponseNs;
}

// Length, NetFn/LUN, sequence, command, completion code and data, with the faults
// applied; the framing is cut at what the buffer holds. In place of what Bytes held,
// reusing its storage.
void BtModel::Frame(const IpmiMessage &Response, uint8_t Sequence, std::vector<uint8_t> &Bytes) {
  const BtFaults &Now = F();  // nothing here changes the message they belong to
  Bytes.clear();
  Bytes.push_back(0);  // the length byte, once the message is known
  Bytes.push_back(static_cast<uint8_t>((Response.NetFn << 2) | (Response.Lun & 3)));
  Bytes.push_back(Now.Sequence ? *Now.Sequence : Sequence);
  Bytes.push_back(Response.Command);
  const size_t DataBytes = std::min(Response.Data.size(), bt::BufferSize - Bytes.size());
  Bytes.insert(Bytes.end(), Response.Data.begin(), Response.Data.begin() + static_cast<std::ptrdiff_t>(DataBytes));
  Bytes[0] = Now.LengthByte ? *Now.LengthByte : static_cast<uint8_t>(Bytes.size() - 1);
  if (Now.DuplicateByte && *Now.DuplicateByte < Bytes.size()) {
    const uint8_t Twice = Bytes[*Now.DuplicateByte];
    Bytes.insert(Bytes.begin() + static_cast<std::ptrdiff_t>(*Now.DuplicateByte), Twice);
  }
  if (Now.DropByte && *Now.DropByte < Bytes.size()) {
    Bytes.erase(Bytes.begin() + static_cast<std::ptrdiff_t>(*Now.DropByte));
  }
  if (Bytes.size() > bt::BufferSize) {
    Bytes.resize(bt::BufferSize);
  }
}

void BtModel::Post() {
  for (size_t Index = 0; Index < Pending_.size(); Index++) {
    Bmc2Host_[Index] = Pending_[Index];
  }
  Pending_.clear();
  ResponsesPosted++;
  State_ = BmcState::Idle;
  BBusy_ = false;
  const bool Signal = !F().NeverSignalResponse;
  Transfer_ = 0;  // the message is answered
  if (Signal) {
    B2hAtn_ = true;
    if ((IntMask_ & bt::IrqEnable) != 0) {
      IntMask_ |= bt::IrqPending;
    }
  }
}

}  // namespace host
