#include "TraceWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Observables.h"
#include "Platform/StatusCode.h"

namespace host::tool {

using json = nlohmann::ordered_json;

// Shared with the bus observer, which outlives nothing it writes to: once finished it
// writes no more.
struct TraceWriter::Sink {
  Sink(BuiltPlatform &P, std::vector<InterfaceRegister> R) : Platform(P), Registers(std::move(R)) {}
  BuiltPlatform &Platform;
  std::vector<InterfaceRegister> Registers;
  std::ofstream Out;
  size_t SmbusWritten = 0;
  bool Open = false;

  size_t BmcWritten = 0;
  size_t FaultsWritten = 0;

  // SMBus transactions, messages that reached a BMC and faults that fired, up to Time,
  // merged so that lines stay in time order.
  void RecordsUpTo(uint64_t Time) {
    const std::vector<SmbusTransactionRecord> &Log = Platform.Smbus.Log();
    const std::vector<BmcLogEntry> &Bmc = Platform.BmcLog;
    const std::vector<FaultFiring> &Fired = Platform.Faults.Fired();
    for (;;) {
      uint64_t SmbusAt = SmbusWritten < Log.size() ? Log[SmbusWritten].TimeNs : UINT64_MAX;
      uint64_t BmcAt = BmcWritten < Bmc.size() ? Bmc[BmcWritten].TimeNs : UINT64_MAX;
      uint64_t FaultAt = FaultsWritten < Fired.size() ? Fired[FaultsWritten].TimeNs : UINT64_MAX;
      uint64_t Next = std::min({SmbusAt, BmcAt, FaultAt});
      if (Next == UINT64_MAX || Next > Time) {
        return;
      }
      json Line;
      if (Next == SmbusAt) {
        const SmbusTransactionRecord &R = Log[SmbusWritten++];
        Line = {{"time_ns", R.TimeNs},         {"kind", "smbus"},
                {"address", R.Address},        {"operation", SmbusOperationName(R.Operation)},
                {"command", R.Command},        {"pec", R.Pec},
                {"written", R.Written},        {"read", R.Read},
                {"status", StatusName(R.Status)}};
      } else if (Next == BmcAt) {
        Line = {{"time_ns", BmcAt}, {"kind", "bmc"}};
        Line.update(BmcLogEntryJson(Bmc[BmcWritten++]));
      } else {
        Line = {{"time_ns", FaultAt}, {"kind", "fault"}};
        Line.update(FaultFiringJson(Fired[FaultsWritten++]));
      }
      Out << Line.dump() << "\n";
    }
  }

  void Pci(const PciConfigAccess &A) {
    if (!Open) return;
    const uint64_t Time = Platform.Platform.Clock.NowNs();
    RecordsUpTo(Time);
    Out << json{{"time_ns", Time},          {"kind", "pci"},         {"bus", A.Bus},
                {"device", A.Device},       {"function", A.Function}, {"offset", A.Offset},
                {"width", A.Width},         {"access", A.IsWrite ? "write" : "read"},
                {"value", A.Value}}
               .dump()
        << "\n";
  }

  void Port(const PortAccess &A) {
    if (!Open) return;
    RecordsUpTo(A.TimeNs);
    json Line = {{"time_ns", A.TimeNs},
                 {"kind", "port"},
                 {"port", A.Port},
                 {"width", A.Width},
                 {"access", A.IsWrite ? "write" : "read"},
                 {"value", A.Value}};
    if (const InterfaceRegister *R = FindRegister(Registers, A.Port)) {
      Line["model"] = R->Model;
      Line["register"] = R->Register;
    }
    Out << Line.dump() << "\n";
  }
};

TraceWriter::TraceWriter(BuiltPlatform &Platform, const PlatformDescription &Description)
    : Sink_(std::make_shared<Sink>(Platform, InterfaceRegisters(Description))) {}

bool TraceWriter::Open(const std::string &Path, std::string *Error) {
  Sink_->Out.open(Path, std::ios::trunc);
  if (!Sink_->Out) {
    *Error = Path + ": cannot write the trace file";
    return false;
  }
  Sink_->Open = true;
  std::shared_ptr<Sink> Shared = Sink_;
  Sink_->Platform.Platform.Ports.AddObserver([Shared](const PortAccess &A) { Shared->Port(A); });
  Sink_->Platform.Platform.Pci.AddObserver([Shared](const PciConfigAccess &A) { Shared->Pci(A); });
  return true;
}

void TraceWriter::Finish() {
  if (!Sink_->Open) return;
  Sink_->RecordsUpTo(UINT64_MAX);
  Sink_->Out.close();
  Sink_->Open = false;
}

}  // namespace host::tool
