/*
 * Keeps a table of signals with the last value written for each, and streams a change to the dump
 * only when a value differs. The constructor fills the table, Open writes the header from it and
 * hooks the observers, so a signal added after Open would go undeclared. Each observed port or PCI
 * access first catches up on SMBus starts and ends, then moves the time and sets its signals,
 * which keeps timestamps rising. The observers share ownership of the Dump, so it outlives the
 * writer.
 */
#include "VcdWriter.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "InterfaceRegisters.h"
#include "Platform/HardwareBackend.h"

namespace host::tool {

namespace {

struct Signal {
  std::string Id;
  unsigned Width;
  std::string Scope;
  std::string Name;
  std::optional<uint64_t> Value;  // nothing: still unknown (x)
};

// A value sampled from a model after each access: its signal and how to read it.
struct Probe {
  // An index, not a pointer, because Signals may reallocate while signals are still being added.
  size_t SignalIndex;
  std::function<uint64_t()> Read;
};

// Writes Index in base 94, lowest digit first, with the printable characters from '!' to '~' as
// digits. Index 0 gives !, 93 gives ~ and 94 gives !" (digit 0, then digit 1), so no two indexes
// share an identifier.
std::string Identifier(size_t Index) {
  std::string Id;
  do {
    Id.push_back((char)('!' + Index % 94));
    Index /= 94;
  } while (Index != 0);
  return Id;
}

}  // namespace

struct VcdWriter::Dump {
  Dump(BuiltPlatform &P, std::vector<InterfaceRegister> R) : Platform(P), Registers(std::move(R)) {}
  BuiltPlatform &Platform;
  std::vector<InterfaceRegister> Registers;
  HardwareBackend *Hardware = nullptr;
  std::vector<SmbusTransactionRecord> HardwareSmbus;  // the adapter's transactions, stamped
  std::vector<Signal> Signals;
  std::vector<Probe> Probes;
  std::map<uint16_t, std::pair<size_t, size_t>> PortSignals;  // port -> (read, write) signal
  std::ofstream Out;
  uint64_t Now = 0;
  // Whether the "#" line for Now is already in the file.
  bool TimeWritten = false;
  bool Open = false;
  size_t SmbusDone = 0;
  // When the running transaction ends; empty while none is running.
  std::optional<uint64_t> SmbusEndsAt;
  uint64_t PciAccesses = 0;
  size_t PciAccess = 0, PciBus = 0, PciDevice = 0, PciFunction = 0, PciOffset = 0, PciWidth = 0, PciWrite = 0,
         PciValue = 0;
  size_t SmbusActive = 0, SmbusAddress = 0, SmbusCommand = 0, SmbusOperation = 0, SmbusWritten = 0, SmbusRead = 0,
         SmbusError = 0;

  // The identifier comes from the position in Signals, so entries must not be removed or
  // reordered.
  size_t Add(const std::string &Scope, const std::string &Name, unsigned Width) {
    Signals.push_back({Identifier(Signals.size()), Width, Scope, Name, std::nullopt});
    return Signals.size() - 1;
  }

  // Adds the whole register and one single-bit signal per entry of Bits, each with its own probe
  // that reads the register again. A KCS status of 0x09 shows as obf 1, ibf 0, sms_atn 0, cd 1.
  void AddBits(const std::string &Scope, const std::function<uint64_t()> &Register, const std::string &Name,
               unsigned Width, const std::vector<std::pair<const char *, unsigned>> &Bits) {
    Probes.push_back({Add(Scope, Name, Width), Register});
    for (const auto &[BitName, Bit] : Bits) {
      Probes.push_back({Add(Scope, BitName, 1), [Register, Bit = Bit] { return (Register() >> Bit) & 1; }});
    }
  }

  // The time of the changes that follow; written with the first of them.
  void Time(uint64_t At) {
    // An earlier time is ignored and its changes land at Now, since timestamps in a dump may not
    // go back.
    if (At > Now) {
      Now = At;
      TimeWritten = false;
    }
  }

  void Set(size_t Index, uint64_t Value) {
    Signal &S = Signals[Index];
    // Cut to the width before comparing, so a 3-bit signal given 8 holds 0. A shift by 64 would be
    // undefined, hence the test.
    if (S.Width < 64) Value &= (1ULL << S.Width) - 1;
    if (S.Value && *S.Value == Value) return;
    S.Value = Value;
    // Stamped only once something has changed, so accesses that change nothing add no lines.
    if (!TimeWritten) {
      Out << "#" << Now << "\n";
      TimeWritten = true;
    }
    if (S.Width == 1) {
      Out << (Value ? '1' : '0') << S.Id << "\n";
      return;
    }
    std::string Bits;
    for (int Bit = (int)S.Width - 1; Bit >= 0; Bit--) Bits.push_back((Value >> Bit) & 1 ? '1' : '0');
    // Leading zeros are dropped: 0x05 in 8 bits is written as b101, and zero as b0.
    size_t First = Bits.find('1');
    Out << "b" << (First == std::string::npos ? "0" : Bits.substr(First)) << " " << S.Id << "\n";
  }

  // SMBus starts and ends up to At, in time order.
  void SmbusUpTo(uint64_t At) {
    const std::vector<SmbusTransactionRecord> &Log = Hardware != nullptr ? HardwareSmbus : Platform.Smbus.Log();
    while (true) {
      bool HasNext = SmbusDone < Log.size() && Log[SmbusDone].TimeNs <= At;
      // A due end goes before a start at the same time, so active drops and rises again under one
      // timestamp. If the next start comes first, active stays 1 and the end moves: with a cost of
      // 100, starts at 0 and 40 give one end at 140.
      if (SmbusEndsAt && *SmbusEndsAt <= At && (!HasNext || *SmbusEndsAt <= Log[SmbusDone].TimeNs)) {
        Time(*SmbusEndsAt);
        Set(SmbusActive, 0);
        SmbusEndsAt.reset();
        continue;
      }
      if (!HasNext) return;
      const SmbusTransactionRecord &R = Log[SmbusDone++];
      Time(R.TimeNs);
      Set(SmbusActive, 1);
      Set(SmbusAddress, R.Address);
      Set(SmbusCommand, R.Command);
      Set(SmbusOperation, R.Operation);
      Set(SmbusWritten, R.Written.size());
      Set(SmbusRead, R.Read.size());
      Set(SmbusError, R.Status != EFI_SUCCESS);
      // The end is computed from the clock's fixed cost per transaction, on the hardware too; it
      // is not measured.
      SmbusEndsAt = R.TimeNs + Platform.Platform.Clock.SmbusTransactionCostNs;
    }
  }

  // Each configuration access counts one up, so two alike at the same time still show.
  void Pci(const PciConfigAccess &A) {
    if (!Open) return;
    // The virtual clock serves here because Open hooks this method only when there is no hardware.
    const uint64_t At = Platform.Platform.Clock.NowNs();
    SmbusUpTo(At);
    Time(At);
    Set(PciBus, A.Bus);
    Set(PciDevice, A.Device);
    Set(PciFunction, A.Function);
    Set(PciOffset, A.Offset);
    Set(PciWidth, A.Width);
    Set(PciWrite, A.IsWrite);
    Set(PciValue, A.Value);
    Set(PciAccess, ++PciAccesses);
  }

  void Access(const PortAccess &A) {
    if (!Open) return;
    SmbusUpTo(A.TimeNs);
    Time(A.TimeNs);
    auto Found = PortSignals.find(A.Port);
    if (Found != PortSignals.end()) {
      Set(A.IsWrite ? Found->second.second : Found->second.first, A.Value);
    }
    // Done for ports without a signal of their own too; Set drops the values that have not
    // changed.
    for (const Probe &P : Probes) Set(P.SignalIndex, P.Read());
  }
};

VcdWriter::VcdWriter(BuiltPlatform &Platform, const PlatformDescription &Description)
    : Dump_(std::make_shared<Dump>(Platform, InterfaceRegisters(Description))) {
  Dump &D = *Dump_;
  for (const InterfaceRegister &R : D.Registers) {
    size_t Read = D.Add(R.Model, R.Register + "_rd", 8);
    size_t Write = D.Add(R.Model, R.Register + "_wr", 8);
    D.PortSignals[R.Port] = {Read, Write};
  }
  // Each model once, after its registers, in the scope its registers named.
  auto ScopeOf = [&D](InterfaceKind Kind, size_t Index) {
    // RTC registers are passed over, so that their Kind and ModelIndex cannot match a model's.
    for (const InterfaceRegister &R : D.Registers) {
      if (!R.IsRtc && R.Kind == Kind && R.ModelIndex == Index) return R.Model;
    }
    return std::string();
  };
  for (size_t Index = 0; Index < Platform.Kcs.size(); Index++) {
    // The probes keep this bare pointer, so the platform must keep its models alive until Finish.
    KcsModel *M = Platform.Kcs[Index].get();
    const std::string Scope = ScopeOf(InterfaceKind::Kcs, Index);
    D.AddBits(Scope, [M] { return M->Status(); }, "status", 8,
              {{"obf", 0}, {"ibf", 1}, {"sms_atn", 2}, {"cd", 3}});
    // Only the shift is done here; Set masks the result to the two state bits.
    D.Probes.push_back({D.Add(Scope, "state", 2), [M] { return (uint64_t)M->Status() >> kcs::StateShift; }});
  }
  for (size_t Index = 0; Index < Platform.Bt.size(); Index++) {
    BtModel *M = Platform.Bt[Index].get();
    const std::string Scope = ScopeOf(InterfaceKind::Bt, Index);
    D.AddBits(Scope, [M] { return M->Control(); }, "ctrl", 8,
              {{"h2b_atn", 2}, {"b2h_atn", 3}, {"sms_atn", 4}, {"h_busy", 6}, {"b_busy", 7}});
  }
  for (size_t Index = 0; Index < Platform.Smic.size(); Index++) {
    SmicModel *M = Platform.Smic[Index].get();
    const std::string Scope = ScopeOf(InterfaceKind::Smic, Index);
    D.AddBits(Scope, [M] { return M->Flags(); }, "flags", 8,
              {{"busy", 0}, {"sms_atn", 2}, {"tx_ready", 6}, {"rx_ready", 7}});
  }
  D.PciAccess = D.Add("pci", "accesses", 32);
  D.PciBus = D.Add("pci", "bus", 8);
  D.PciDevice = D.Add("pci", "device", 5);
  D.PciFunction = D.Add("pci", "function", 3);
  D.PciOffset = D.Add("pci", "offset", 12);
  D.PciWidth = D.Add("pci", "width", 3);
  D.PciWrite = D.Add("pci", "write", 1);
  D.PciValue = D.Add("pci", "value", 32);
  D.SmbusActive = D.Add("smbus", "active", 1);
  D.SmbusAddress = D.Add("smbus", "address", 7);
  D.SmbusCommand = D.Add("smbus", "command", 8);
  D.SmbusOperation = D.Add("smbus", "operation", 4);
  D.SmbusWritten = D.Add("smbus", "written_bytes", 8);
  D.SmbusRead = D.Add("smbus", "read_bytes", 8);
  D.SmbusError = D.Add("smbus", "error", 1);
}

VcdWriter::~VcdWriter() = default;

bool VcdWriter::Open(const std::string &Path, std::string *Error, HardwareBackend *Hardware) {
  Dump &D = *Dump_;
  D.Out.open(Path, std::ios::trunc);
  if (!D.Out) {
    *Error = Path + ": cannot write the VCD file";
    return false;
  }
  D.Out << "$version ipmi-smm " << IPMI_SMM_VERSION << " $end\n$timescale 1ns $end\n$scope module platform $end\n";
  // Scopes are collected in order of first appearance, because a model's registers and its sampled
  // signals need not be adjacent in Signals. Each scope then gets a single block.
  std::vector<std::string> Scopes;
  for (const Signal &S : D.Signals) {
    if (std::find(Scopes.begin(), Scopes.end(), S.Scope) == Scopes.end()) Scopes.push_back(S.Scope);
  }
  for (const std::string &Scope : Scopes) {
    D.Out << "$scope module " << Scope << " $end\n";
    for (const Signal &S : D.Signals) {
      if (S.Scope == Scope) {
        D.Out << "$var " << (S.Width == 1 ? "wire" : "reg") << " " << S.Width << " " << S.Id << " " << S.Name
              << " $end\n";
      }
    }
    D.Out << "$upscope $end\n";
  }
  D.Out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  // Everything starts as x, matching the empty Value, so the first Set of a signal is always
  // written.
  for (const Signal &S : D.Signals) {
    D.Out << (S.Width == 1 ? "x" : "bx ") << S.Id << "\n";
  }
  D.Out << "$end\n";
  // The header has just written #0 and Now is 0, so changes at time 0 need no second stamp.
  D.TimeWritten = true;
  D.Open = true;
  std::shared_ptr<Dump> Shared = Dump_;
  D.Hardware = Hardware;
  if (Hardware == nullptr) {
    D.Platform.Platform.Ports.AddObserver([Shared](const PortAccess &A) { Shared->Access(A); });
    D.Platform.Platform.Pci.AddObserver([Shared](const PciConfigAccess &A) { Shared->Pci(A); });
    return true;
  }
  // Beside whoever else observes the hardware (a capture).
  Hardware->Ports.Observer = [Shared, Hardware, Before = Hardware->Ports.Observer](const PortAccess &A) {
    // The hardware has a single observer slot, so the one replaced here must be called on, or it
    // would stop receiving accesses.
    if (Before) Before(A);
    PortAccess Stamped = A;
    Stamped.TimeNs = Hardware->NowNs();
    Shared->Access(Stamped);
  };
  if (Hardware->Smbus) {
    Hardware->Smbus->Observer = [Shared, Hardware,
                                 Before = Hardware->Smbus->Observer](const SmbusTransactionRecord &R) {
      if (Before) Before(R);
      // Only queued here; it reaches the dump at the next port access or in Finish.
      Shared->HardwareSmbus.push_back(R);
      Shared->HardwareSmbus.back().TimeNs = Hardware->NowNs();
    };
  }
  return true;
}

void VcdWriter::Finish() {
  Dump &D = *Dump_;
  if (!D.Open) return;
  // The largest time drains every remaining start and end. The last end may lie past the clock's
  // time, in which case the closing stamp stays at that end.
  D.SmbusUpTo(UINT64_MAX);
  // The end of the run, so a viewer shows the last values up to it.
  D.Time(D.Hardware != nullptr ? D.Hardware->NowNs() : D.Platform.Platform.Clock.NowNs());
  if (!D.TimeWritten) {
    D.Out << "#" << D.Now << "\n";
  }
  D.Out.close();
  // The observers stay installed; from here on, port and PCI accesses return at once without
  // touching the closed file.
  D.Open = false;
}

}  // namespace host::tool
