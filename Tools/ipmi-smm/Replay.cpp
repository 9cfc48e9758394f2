/*
 * Answers device accesses from a recorded capture, at two scopes. CaptureReplay stands in for a
 * platform's port, PCI, SMBus and GPIO faces: its nested adapters turn a call into an Access, pass
 * it to the shared Meet and hand back what was recorded. ReplayedInterface does the same for one
 * interface's registers, with a filtered copy of the capture and a shifted time base. Either Meet
 * moves the virtual clock forward to the recorded time and reports the change to diverged.
 * OutcomeDifferences then compares the end of the run with the recorded outcome.
 */
#include "Replay.h"

#include <algorithm>
#include <cstring>

#include "InterfaceRegisters.h"
#include "Platform/SmbusHcProtocolProvider.h"
#include "Platform/SmbusHostController.h"

namespace host::tool {

using json = nlohmann::ordered_json;

class CaptureReplay::Ports : public PortIo {
 public:
  explicit Ports(CaptureReplay &Owner) : Owner_(Owner) {}
  uint32_t Read(uint16_t Port, uint8_t Width) override {
    VirtualClock &Clock = Owner_.Platform_.Clock;
    // The access cost is charged before Meet, so the matcher sees the time at which the access
    // completes.
    Clock.Advance(Clock.PortAccessCostNs);
    const RecordedAccess *R = Owner_.Meet(PortAccessOf({0, Port, Width, false, 0}));
    // With no matching record a read gives all ones, cut to the access width.
    const uint32_t Value = (R != nullptr ? R->What.Value : 0xFFFFFFFFu) & AccessMask(Width);
    if (Clock.WarpEnabled) {
      // Port and width share one key: port 0xCA2 read at width 1 gives 0xCA201. Meet has already
      // run, so QuietUntilNs refers to the access after this one; after a divergence there is no
      // such limit.
      Clock.NoteRead(uint32_t{Port} << 8 | Width, Value, R != nullptr ? Owner_.QuietUntilNs() : UINT64_MAX);
    }
    return Value;
  }
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override {
    VirtualClock &Clock = Owner_.Platform_.Clock;
    Clock.Advance(Clock.PortAccessCostNs);
    Owner_.Meet(PortAccessOf({0, Port, Width, true, Value & AccessMask(Width)}));
    // Follows Meet, so the activity is noted at the recorded time if the clock had to move there.
    Clock.NoteActivity();
  }

 private:
  CaptureReplay &Owner_;
};

class CaptureReplay::Pci : public PciConfigSpace {
 public:
  explicit Pci(CaptureReplay &Owner) : Owner_(Owner) {}
  uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) override {
    // Unlike the port path, no access cost is charged here; only Meet moves the clock.
    const RecordedAccess *R = Owner_.Meet(PciAccessOf({Bus, Device, Function, Offset, Width, false, 0}));
    return (R != nullptr ? R->What.Value : 0xFFFFFFFFu) & AccessMask(Width);
  }
  void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value) override {
    Owner_.Meet(PciAccessOf({Bus, Device, Function, Offset, Width, true, Value & AccessMask(Width)}));
  }

 private:
  CaptureReplay &Owner_;
};

class CaptureReplay::Smbus : public SmbusHcProtocolProvider {
 public:
  explicit Smbus(CaptureReplay &Owner) : Owner_(Owner) {}
  EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) override {
    // What any controller refuses before bus work never reached the wire.
    const EFI_STATUS Check = CheckSmbusRequest(Operation, PecCheck, Owner_.Capture_.SmbusPec, Length, Buffer);
    // Leaving before Meet keeps the matcher's place: a refused request has no record, and meeting
    // it would look like a divergence.
    if (EFI_ERROR(Check)) {
      return Check;
    }
    VirtualClock &Clock = Owner_.Platform_.Clock;
    Clock.NoteActivity();
    const RecordedAccess *R =
        Owner_.Meet(SmbusRequestOf(SmbusRecordOf(SlaveAddress, Command, Operation, PecCheck, Length, Buffer)));
    // Charged after Meet, so the request is matched at its start and the bus time is added on top
    // of the recorded time.
    Clock.Advance(Clock.SmbusTransactionCostNs);
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    // Without a record Status is still EFI_DEVICE_ERROR. A recorded error is returned as it
    // stands, with Buffer and Length untouched.
    if (R == nullptr || !StatusFromName(R->What.Status, &Status) || EFI_ERROR(Status)) {
      return Status;
    }
    const std::vector<uint8_t> &Read = R->What.Read;
    if (Read.empty()) {
      return Status;  // a write or a quick command: Length stays as given
    }
    if (Read.size() > *Length) {
      return EFI_BUFFER_TOO_SMALL;
    }
    // The size was just checked against *Length, so the copy fits. A 3-byte answer to a *Length of
    // 32 leaves 3 there.
    std::memcpy(Buffer, Read.data(), Read.size());
    *Length = Read.size();
    return Status;
  }

 private:
  CaptureReplay &Owner_;
};

// Only input levels come from the capture; pad configuration goes through to Pads_ and never
// reaches the matcher.
class CaptureReplay::Gpio : public GpioController {
 public:
  Gpio(CaptureReplay &Owner, GpioController &Pads) : Owner_(Owner), Pads_(Pads), Attached_(*this) {}
  EFI_STATUS GetPadConfig(GPIO_PAD Pad, GPIO_CONFIG *Config) override { return Pads_.GetPadConfig(Pad, Config); }
  EFI_STATUS SetPadConfig(GPIO_PAD Pad, const GPIO_CONFIG &Config) override {
    return Pads_.SetPadConfig(Pad, Config);
  }
  EFI_STATUS GetInputValue(GPIO_PAD Pad, uint32_t *Value) override {
    Access A;
    A.Kind = AccessKind::Gpio;
    A.Where = Pad;
    const RecordedAccess *R = Owner_.Meet(A);
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    if (R == nullptr || !StatusFromName(R->What.Status, &Status)) {
      return EFI_DEVICE_ERROR;
    }
    // The recorded access is used up even when Value is null; the level is stored only on plain
    // success.
    if (Status == EFI_SUCCESS && Value != nullptr) {
      *Value = R->What.Value;
    }
    return Status;
  }

 private:
  CaptureReplay &Owner_;
  GpioController &Pads_;
  GpioAttachment Attached_;  // last: attached once the rest is in place
};

// The capture, platform and pads are kept by reference and must outlive this object. The SMBus
// adapter is built here but stays out of the protocol database until InstallSmbus.
CaptureReplay::CaptureReplay(const Capture &C, HostPlatform &Platform, GpioController &Pads)
    : Capture_(C), Platform_(Platform), Matcher_(C) {
  Ports_ = std::make_unique<Ports>(*this);
  Pci_ = std::make_unique<Pci>(*this);
  Smbus_ = std::make_unique<Smbus>(*this);
  Gpio_ = std::make_unique<Gpio>(*this, Pads);
  // The platform borrows these pointers; the destructor has to replace them before the adapters
  // are freed.
  Platform_.PortBackend = Ports_.get();
  Platform_.PciBackend = Pci_.get();
}

// Runs before the members are destroyed, so no backend pointer is left dangling. The platform gets
// its own Ports and Pci back, whatever backends were set before construction.
CaptureReplay::~CaptureReplay() {
  if (SmbusHandle_ != nullptr) {
    Platform_.Services.SmmProtocols.Uninstall(SmbusHandle_, gEfiSmbusHcProtocolGuid, Smbus_->Protocol());
  }
  Platform_.PortBackend = &Platform_.Ports;
  Platform_.PciBackend = &Platform_.Pci;
}

// The handle stays null until an install fills it, which is how the destructor knows whether there
// is something to uninstall.
EFI_STATUS CaptureReplay::InstallSmbus() { return Smbus_->InstallInto(Platform_.Services.SmmProtocols, &SmbusHandle_); }

const RecordedAccess *CaptureReplay::Meet(const Access &A) {
  const bool Before = Matcher_.Diverged();
  VirtualClock &Clock = Platform_.Clock;
  const RecordedAccess *R = Matcher_.Meet(A, Clock.NowNs());
  // The clock only moves forward: at 1,000 ns a record of 5,000 advances it by 4,000, while at
  // 6,000 it stays put.
  if (R != nullptr && R->TimeNs > Clock.NowNs()) {
    Clock.Advance(R->TimeNs - Clock.NowNs());
  }
  // Comparing the state before and after the call fires the callback on the change alone, not on
  // later accesses.
  if (!Before && Matcher_.Diverged() && OnDivergence) {
    OnDivergence(Matcher_);
  }
  return R;
}

uint64_t CaptureReplay::QuietUntilNs() const {
  // The count of met accesses is also the index of the next one: after 3 of 10, Accesses[3] sets
  // the limit. Past the last record there is none.
  const size_t Next = Matcher_.Met();
  return Next < Capture_.Accesses.size() ? Capture_.Accesses[Next].TimeNs : UINT64_MAX;
}

namespace {

// The ports of an I/O interface model, data first.
std::vector<uint16_t> PortsOf(const InterfaceModelDescription &I) {
  // A KCS model with Base 0xCA2 and StatusOffset 1 gives 0xCA2 and 0xCA3; other port models take
  // three ports in a row. The casts are needed because the sums are int and braces refuse
  // narrowing.
  if (I.Kind == InterfaceKind::Kcs) return {I.Base, static_cast<uint16_t>(I.Base + I.StatusOffset)};
  return {I.Base, static_cast<uint16_t>(I.Base + 1), static_cast<uint16_t>(I.Base + 2)};
}

}  // namespace

std::unique_ptr<ReplayedInterface> ReplayedInterface::Open(const Capture &Whole,
                                                           const InterfaceModelDescription &Interface,
                                                           VirtualClock &Clock, std::string *Error) {
  // Copying the whole capture keeps its path and settings; only the accesses and debug lines are
  // emptied. The accesses are then refilled in recorded order.
  Capture Own = Whole;
  Own.Accesses.clear();
  Own.DebugLines.clear();
  const std::vector<uint16_t> Ports =
      Interface.Kind == InterfaceKind::Ssif ? std::vector<uint16_t>{} : PortsOf(Interface);
  for (const RecordedAccess &R : Whole.Accesses) {
    const bool Ours = Interface.Kind == InterfaceKind::Ssif
                          ? R.What.Kind == AccessKind::Smbus && R.What.Where == Interface.SmbusAddress
                          : R.What.Kind == AccessKind::Port &&
                                std::find(Ports.begin(), Ports.end(), R.What.Where) != Ports.end();
    if (Ours) Own.Accesses.push_back(R);
  }
  // Meet takes the first record's time as its time base, so an object must never be built on an
  // empty list.
  if (Own.Accesses.empty()) {
    *Error = Whole.Path + ": no access of this interface's registers in the capture";
    return nullptr;
  }
  return std::unique_ptr<ReplayedInterface>(new ReplayedInterface(std::move(Own), Interface, Clock));
}

// The matcher is built over the member Own_, since the parameter has been moved from. This relies
// on Own_ being declared before Matcher_.
ReplayedInterface::ReplayedInterface(Capture Own, const InterfaceModelDescription &Interface, VirtualClock &Clock)
    : Own_(std::move(Own)), Matcher_(std::make_unique<CaptureMatcher>(Own_)), Interface_(Interface), Clock_(Clock) {
  StatusPort_At = static_cast<uint16_t>(Interface.Base + Interface.StatusOffset);
}

bool ReplayedInterface::AttachTo(BuiltPlatform &Platform) {
  if (Interface_.Kind == InterfaceKind::Ssif) {
    return Platform.Smbus.Attach(Interface_.SmbusAddress, this);
  }
  // The buses are given raw pointers to this object, so it must outlive their use of it.
  if (Interface_.Kind != InterfaceKind::Kcs) {
    return Platform.Platform.Ports.Attach(Interface_.Base, 3, this, "replay");
  }
  // Two single-port claims, as the registers need not be adjacent. The second is tried only if the
  // first succeeds.
  return Platform.Platform.Ports.Attach(Interface_.Base, 1, this, "replay") &&
         Platform.Platform.Ports.Attach(StatusPort_At, 1, &Status_, "replay");
}

const RecordedAccess *ReplayedInterface::Meet(const Access &A) {
  const uint64_t Now = Clock_.NowNs();
  if (!Started_) {
    Started_ = true;
    // If the driver starts at 9,000 ns and the capture at 2,000, the shift is 7,000. It is signed
    // because the capture's time may be the later one.
    ShiftNs_ = static_cast<int64_t>(Now) - static_cast<int64_t>(Own_.Accesses.front().TimeNs);
  }
  const int64_t Shifted = static_cast<int64_t>(Now) - ShiftNs_;
  const bool Before = Matcher_->Diverged();
  // The matcher works in capture time: with a shift of 7,000, an access at 9,500 is presented as
  // 2,500.
  const RecordedAccess *R = Matcher_->Meet(A, Shifted < 0 ? 0 : static_cast<uint64_t>(Shifted));
  if (R != nullptr) {
    // Back to the driver's time: a record at 3,000 becomes 10,000, so a clock at 9,500 advances by
    // 500. The signed comparison keeps a negative result from wrapping.
    const int64_t At = static_cast<int64_t>(R->TimeNs) + ShiftNs_;
    if (At > static_cast<int64_t>(Now)) Clock_.Advance(static_cast<uint64_t>(At) - Now);
  }
  if (!Before && Matcher_->Diverged() && OnDivergence) {
    OnDivergence(*Matcher_);
  }
  return R;
}

// Takes an absolute port, as the capture records it. PortRead adds Base to its offset first, while
// the status range passes StatusPort_At.
uint32_t ReplayedInterface::Read(uint16_t Port, uint8_t Width) {
  const RecordedAccess *R = Meet(PortAccessOf({0, Port, Width, false, 0}));
  return (R != nullptr ? R->What.Value : 0xFFFFFFFFu) & AccessMask(Width);
}

void ReplayedInterface::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  Meet(PortAccessOf({0, Port, Width, true, Value & AccessMask(Width)}));
}

uint32_t ReplayedInterface::PortRead(uint16_t Offset, uint8_t Width) {
  return Read(static_cast<uint16_t>(Interface_.Base + Offset), Width);
}

void ReplayedInterface::PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) {
  Write(static_cast<uint16_t>(Interface_.Base + Offset), Width, Value);
}

SmbusResponse ReplayedInterface::Transact(const SmbusRequest &Request) {
  SmbusTransactionRecord Asked;
  Asked.Address = Interface_.SmbusAddress;
  Asked.Operation = Request.Operation;
  Asked.Command = Request.Command;
  Asked.Pec = Request.Pec;
  Asked.Written = Request.Data;
  const RecordedAccess *R = Meet(SmbusRequestOf(Asked));
  SmbusResponse Response;
  // A CRC error still counts as answered: its data goes back with the PEC marked corrupt instead
  // of a missing acknowledge.
  if (R == nullptr || (R->What.Status != "Success" && R->What.Status != "CRC Error")) {
    Response.Acknowledge = false;  // a target that did not answer, or the bus failed
    return Response;
  }
  Response.Data = R->What.Read;
  Response.CorruptPec = R->What.Status == "CRC Error";
  return Response;
}

namespace {

// Equal as JSON values, whatever order their keys were written in.
bool SameValue(const json &A, const json &B) {
  // ordered_json compares objects in insertion order, so {"a":1,"b":2} and {"b":2,"a":1} would
  // differ. Parsing into plain json sorts the keys; array order still counts.
  return nlohmann::json::parse(A.dump()) == nlohmann::json::parse(B.dump());
}

}  // namespace

std::vector<std::string> OutcomeDifferences(const Capture &C, const json &Outcome,
                                            const std::vector<DebugLine> &DebugLines) {
  std::vector<std::string> Differences;
  const json &Recorded = C.Outcome;
  const std::string At = C.Path + ":" + std::to_string(C.OutcomeLine);
  // Both objects are const, so operator[] cannot add a missing key: entry_status, variable and
  // requests must be present in both.
  if (!SameValue(Recorded["entry_status"], Outcome["entry_status"])) {
    Differences.push_back("entry status: recorded " + Recorded["entry_status"].dump() + " (" + At + "), replayed " +
                          Outcome["entry_status"].dump());
  }
  if (!SameValue(Recorded["variable"], Outcome["variable"])) {
    Differences.push_back("\"IpmiMultiInterface\" after the boot: recorded " + Recorded["variable"].dump() + " (" +
                          At + "), replayed " + Outcome["variable"].dump());
  }
  const size_t Lines = std::max(C.DebugLines.size(), DebugLines.size());
  for (size_t I = 0; I < Lines; I++) {
    const RecordedDebugLine *R = I < C.DebugLines.size() ? &C.DebugLines[I] : nullptr;
    const DebugLine *D = I < DebugLines.size() ? &DebugLines[I] : nullptr;
    if (R != nullptr && D != nullptr && R->Level == D->Level && R->Text == D->Text) {
      continue;
    }
    // Dumping the text as JSON quotes it and escapes line breaks, which keeps the difference on
    // one line.
    Differences.push_back("debug line " + std::to_string(I + 1) + ": recorded " +
                          (R != nullptr ? json(R->Text).dump() + " (" + C.Path + ":" + std::to_string(R->Line) + ")"
                                        : std::string("nothing")) +
                          ", replayed " + (D != nullptr ? json(D->Text).dump() : std::string("nothing")));
    break;  // the first is the one that explains the rest
  }
  const json &RecordedRequests = Recorded["requests"];
  const json &Requests = Outcome["requests"];
  for (size_t I = 0; I < std::max(RecordedRequests.size(), Requests.size()); I++) {
    const json None;
    const json &R = I < RecordedRequests.size() ? RecordedRequests[I] : None;
    // A copy, because fields are erased from it below; the caller's outcome stays whole.
    json D = I < Requests.size() ? Requests[I] : None;
    // A field the capture does not hold (one an earlier tool did not report) is left out.
    if (R.is_object() && D.is_object()) {
      // erase returns the next iterator, so the loop steps only when it keeps a field. A recorded
      // field absent from the replay is not excused and still differs.
      for (auto It = D.begin(); It != D.end();) {
        It = R.contains(It.key()) ? std::next(It) : D.erase(It);
      }
    }
    // A request on one side only is compared with null. Unlike debug lines, all differing requests
    // are listed.
    if (!SameValue(R, D)) {
      Differences.push_back("request " + std::to_string(I + 1) + ": recorded " + R.dump() + " (" + At +
                            "), replayed " + D.dump());
    }
  }
  return Differences;
}

}  // namespace host::tool
