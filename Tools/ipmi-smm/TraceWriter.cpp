#include "TraceWriter.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "CaptureFile.h"
#include "Observables.h"
#include "Platform/GpioLibrary.h"
#include "Platform/HardwareBackend.h"
#include "Platform/StatusCode.h"

namespace host::tool {

using json = nlohmann::ordered_json;

// Shared with the observers, which the platform keeps after the writer is gone: once
// finished it records no more.
struct TraceWriter::Sink {
  Sink(BuiltPlatform &P, std::vector<InterfaceRegister> R) : Platform(P), Registers(std::move(R)) {}
  BuiltPlatform &Platform;
  std::vector<InterfaceRegister> Registers;
  HardwareBackend *Hardware = nullptr;
  std::ofstream Out;
  bool Open = false;
  size_t SmbusTaken = 0;  // of the simulated controller's log
  // A recorded line, small so that recording costs each access little: a port or PCI
  // access inline, anything else by its index in Others or Debugs.
  struct Line {
    uint64_t TimeNs;  // on the hardware the counter's raw value until written
    uint32_t Where;  // port; PCI bus << 16 | device << 8 | function
    uint32_t Value;
    uint32_t Other;
    uint16_t Offset;
    uint8_t Width;
    uint8_t What;  // 0 port, 1 PCI, 2 another access, 3 a debug line, 4 a bmc or fault line
    bool IsWrite;
  };
  std::vector<Line> Lines;
  std::vector<Access> Others;
  std::vector<DebugLine> Debugs;
  std::vector<json> Extras;  // bmc and fault lines, whole
  Stats Figures;

  uint64_t NowNs() const { return Hardware != nullptr ? Hardware->NowNs() : Platform.Platform.Clock.NowNs(); }

  size_t BmcTaken = 0;     // of the platform's BMC log
  size_t FaultsTaken = 0;  // of the fault scheduler's firings

  // The simulated controller's transactions, the messages that reached a BMC and the
  // faults that fired, by Time, merged so that lines stay in time order.
  void RecordsUpTo(uint64_t Time) {
    const std::vector<SmbusTransactionRecord> &Log = Platform.Smbus.Log();
    const std::vector<BmcLogEntry> &Bmc = Platform.BmcLog;
    const std::vector<FaultFiring> &Fired = Platform.Faults.Fired();
    for (;;) {
      const uint64_t SmbusAt = SmbusTaken < Log.size() ? Log[SmbusTaken].TimeNs : UINT64_MAX;
      const uint64_t BmcAt = BmcTaken < Bmc.size() ? Bmc[BmcTaken].TimeNs : UINT64_MAX;
      const uint64_t FaultAt = FaultsTaken < Fired.size() ? Fired[FaultsTaken].TimeNs : UINT64_MAX;
      const uint64_t Next = std::min({SmbusAt, BmcAt, FaultAt});
      if (Next == UINT64_MAX || Next > Time) return;
      if (Next == SmbusAt) {
        Lines.push_back({SmbusAt, 0, 0, static_cast<uint32_t>(Others.size()), 0, 0, 2, false});
        Others.push_back(SmbusAccessOf(Log[SmbusTaken++]));
        Figures.Accesses++;
        continue;
      }
      // A BMC or fault line is what the models saw, not an access of the driver.
      json Extra;
      if (Next == BmcAt) {
        Extra = {{"time_ns", BmcAt}, {"kind", "bmc"}};
        Extra.update(BmcLogEntryJson(Bmc[BmcTaken++]));
      } else {
        Extra = {{"time_ns", FaultAt}, {"kind", "fault"}};
        Extra.update(FaultFiringJson(Fired[FaultsTaken++]));
      }
      Lines.push_back({Next, 0, 0, static_cast<uint32_t>(Extras.size()), 0, 0, 4, false});
      Extras.push_back(std::move(Extra));
    }
  }

  // One line at Time (the simulated platform's) or now (the hardware's), with the real
  // time it took.
  // On the hardware the counter that stamps the line also times the recording, so that
  // measuring adds one counter read; on the models the host's clock does.
  template <typename Fill>
  void Record(uint64_t Time, Fill &&Make) {
    if (!Open) return;
    const auto Start = std::chrono::steady_clock::now();
    uint64_t StartTsc = 0;
    if (Hardware != nullptr) {
      StartTsc = ReadHardwareTsc();
      Time = StartTsc;
    } else {
      RecordsUpTo(Time);
    }
    Line L{};
    L.TimeNs = Time;
    Make(L);
    Lines.push_back(L);
    Figures.Accesses++;
    if (Hardware != nullptr) {
      RecordingTicks += ReadHardwareTsc() - StartTsc;
    } else {
      Figures.RecordingNs += static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start).count());
    }
  }
  uint64_t RecordingTicks = 0;
  void Port(uint64_t Time, const PortAccess &A) {
    Record(Time, [&A](Line &L) {
      L = {L.TimeNs, A.Port, A.Value, 0, 0, A.Width, 0, A.IsWrite};
    });
  }
  void Pci(uint64_t Time, const PciConfigAccess &A) {
    Record(Time, [&A](Line &L) {
      const Access Out = PciAccessOf(A);
      L = {L.TimeNs, Out.Where, A.Value, 0, A.Offset, A.Width, 1, A.IsWrite};
    });
  }
  void Other(uint64_t Time, Access A) {
    Record(Time, [this, &A](Line &L) {
      L = {L.TimeNs, 0, 0, static_cast<uint32_t>(Others.size()), 0, 0, 2, false};
      Others.push_back(std::move(A));
    });
  }

  void Debug(const DebugLine &D) {
    if (!Open) return;
    const uint64_t Time = Hardware != nullptr ? ReadHardwareTsc() : D.TimeNs;
    if (Hardware == nullptr) RecordsUpTo(Time);
    Lines.push_back({Time, 0, 0, static_cast<uint32_t>(Debugs.size()), 0, 0, 3, false});
    Debugs.push_back(D);
  }

  void Write(const json &Line) {
    Out << Line.dump() << "\n";
    Figures.Lines++;
  }

  void WriteAll() {
    for (Line &L : Lines) {
      if (Hardware != nullptr) L.TimeNs = Hardware->NsAt(L.TimeNs);
      if (L.What == 3) {
        const DebugLine &D = Debugs[L.Other];
        Write({{"time_ns", L.TimeNs}, {"kind", "debug"}, {"level", D.Level}, {"text", D.Text}});
        continue;
      }
      if (L.What == 4) {
        Write(Extras[L.Other]);
        continue;
      }
      if (L.What == 2) {
        Write(AccessLine(Others[L.Other], L.TimeNs));
        continue;
      }
      Access A;
      A.Kind = L.What == 0 ? AccessKind::Port : AccessKind::Pci;
      A.Where = L.Where;
      A.Value = L.Value;
      A.Offset = L.Offset;
      A.Width = L.Width;
      A.IsWrite = L.IsWrite;
      json Out = AccessLine(A, L.TimeNs);
      if (A.Kind == AccessKind::Port) {
        if (const InterfaceRegister *R = FindRegister(Registers, static_cast<uint16_t>(A.Where))) {
          Out["model"] = R->Model;
          Out["register"] = R->Register;
        }
      }
      Write(Out);
    }
    Lines.clear();
  }
};

// The pads' input values on their way to the driver; the pad configuration passes
// through unrecorded.
class TraceWriter::RecordingGpio : public GpioController {
 public:
  RecordingGpio(GpioController &Pads, std::shared_ptr<TraceWriter::Sink> Sink)
      : Pads_(Pads), Sink_(std::move(Sink)), Attached_(*this) {}
  EFI_STATUS GetPadConfig(GPIO_PAD Pad, GPIO_CONFIG *Config) override { return Pads_.GetPadConfig(Pad, Config); }
  EFI_STATUS SetPadConfig(GPIO_PAD Pad, const GPIO_CONFIG &Config) override {
    return Pads_.SetPadConfig(Pad, Config);
  }
  EFI_STATUS GetInputValue(GPIO_PAD Pad, uint32_t *Value) override {
    const EFI_STATUS Status = Pads_.GetInputValue(Pad, Value);
    Access A;
    A.Kind = AccessKind::Gpio;
    A.Where = Pad;
    A.Value = (Status == EFI_SUCCESS && Value != nullptr) ? *Value : 0;
    A.Status = StatusName(Status);
    Sink_->Other(Sink_->NowNs(), std::move(A));
    return Status;
  }

 private:
  GpioController &Pads_;
  std::shared_ptr<TraceWriter::Sink> Sink_;
  GpioAttachment Attached_;  // last: attached once the rest is in place
};

TraceWriter::TraceWriter(BuiltPlatform &Platform, const PlatformDescription &Description)
    : Sink_(std::make_shared<Sink>(Platform, InterfaceRegisters(Description))) {}

TraceWriter::~TraceWriter() = default;

bool TraceWriter::Open(const std::string &Path, const json &CaptureLine, HardwareBackend *Hardware,
                       std::string *Error) {
  Sink_->Out.open(Path, std::ios::trunc);
  if (!Sink_->Out) {
    *Error = Path + ": cannot write the trace file";
    return false;
  }
  Sink_->Open = true;
  Sink_->Hardware = Hardware;
  Sink_->Lines.reserve(1 << 16);  // a boot's worth, so that few accesses pay for growing it
  Sink_->Write(CaptureLine);
  std::shared_ptr<Sink> Shared = Sink_;
  HostPlatform &P = Sink_->Platform.Platform;
  if (Hardware != nullptr) {
    // Beside whoever else observes the hardware (a waveform).
    Hardware->Ports.Observer = [Shared, Before = Hardware->Ports.Observer](const PortAccess &A) {
      Shared->Port(0, A);
      if (Before) Before(A);
    };
    Hardware->Pci.Observer = [Shared](const PciConfigAccess &A) { Shared->Pci(0, A); };
    if (Hardware->Smbus) {
      Hardware->Smbus->Observer = [Shared, Before = Hardware->Smbus->Observer](const SmbusTransactionRecord &R) {
        Shared->Other(0, SmbusAccessOf(R));
        if (Before) Before(R);
      };
    }
  } else {
    P.Ports.AddObserver([Shared](const PortAccess &A) { Shared->Port(A.TimeNs, A); });
    P.Pci.AddObserver([Shared](const PciConfigAccess &A) { Shared->Pci(Shared->Platform.Platform.Clock.NowNs(), A); });
  }
  P.StatusCodes.AddSink([Shared](const DebugLine &D) { Shared->Debug(D); });
  if (GpioController *Pads = CurrentGpioController()) {
    Gpio_ = std::make_unique<RecordingGpio>(*Pads, Shared);
  }
  return true;
}

void TraceWriter::Finish(const json &Outcome) {
  if (!Sink_->Open) return;
  Gpio_.reset();
  if (Sink_->Hardware == nullptr) {
    Sink_->RecordsUpTo(UINT64_MAX);
  }
  Sink_->WriteAll();
  json Last = {{"time_ns", Sink_->NowNs()}, {"kind", "outcome"}};
  for (const auto &[Key, Value] : Outcome.items()) {
    Last[Key] = Value;
  }
  Sink_->Write(Last);
  Sink_->Out.close();
  Sink_->Open = false;
}

TraceWriter::Stats TraceWriter::Figures() const {
  Stats Out = Sink_->Figures;
  if (Sink_->Hardware != nullptr) {
    Out.RecordingNs = static_cast<uint64_t>(static_cast<unsigned __int128>(Sink_->RecordingTicks) * 1000000000ULL /
                                            Sink_->Hardware->TscHz);
  }
  return Out;
}

}  // namespace host::tool
