// A whole boot in virtual time: the real time one boot takes and the simulated
// seconds it covers per real second, for the default platform (a working KCS) and for
// the worst case (every candidate and backup dead, so every warm-up is spent), with
// port accesses at their realistic cost of 1 µs. Each boot runs in a fresh image (a
// forked child), since the driver's module variables live as long as the process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Simulator/PlatformDescription.h"
#include "Soak/FreshImage.h"

namespace host {
namespace {

PlatformDescription DefaultPlatform() {
  PlatformDescription D;
  AddCandidates(D, {KcsAt(0xCA2)});
  D.SelTimeSyncMode = 1;
  return D;
}

// Nothing answers anywhere: the KCS, BT and SMIC ports read all ones, nothing sits at
// the SSIF address (the SMBus controller is there, with one target elsewhere), and
// two backups are as dead as the candidates. The BMC-ready pad says ready, so every
// try goes to the wire and spends its whole budget.
PlatformDescription WorstCase() {
  PlatformDescription D;
  D.Interfaces = {SsifAt(0x13)};
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1),
                        SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0),
                        SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0),
                        SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0),
                        SmmBackup(IPMI_INTERFACE_TYPE_KCS, 0xCA4, 1, 1),
                        SmmBackup(IPMI_INTERFACE_TYPE_BT, 0xE8, 0, 2)};
  return D;
}

// One dead KCS candidate: 36 tries of 5 s of status polls, the cost the warp saves.
PlatformDescription OneDeadKcs() {
  PlatformDescription D;
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1)};
  return D;
}

struct BootFigures {
  bool Ok = false;
  double RealSeconds = 0;
  double VirtualSeconds = 0;
  double PortAccesses = 0;
};

BootFigures BootOnce(const PlatformDescription &D, bool Warp, EFI_STATUS Expected) {
  const std::string Text = InFreshImage([&] {
    PlatformDescription Described = D;
    Described.Warp = Warp;
    BuiltPlatform P(Described);
    const auto Start = std::chrono::steady_clock::now();
    const EFI_STATUS Status = P.Boot();
    const double Real = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    char Line[128];
    std::snprintf(Line, sizeof(Line), "%d %.9f %.9f %llu", Status == Expected ? 1 : 0, Real,
                  static_cast<double>(P.Platform.Clock.NowNs()) / 1e9,
                  static_cast<unsigned long long>(P.Platform.Ports.AccessCount()));
    return std::string(Line);
  });
  BootFigures F;
  int Ok = 0;
  unsigned long long Accesses = 0;
  if (std::sscanf(Text.c_str(), "%d %lf %lf %llu", &Ok, &F.RealSeconds, &F.VirtualSeconds, &Accesses) == 4) {
    F.Ok = Ok == 1;
    F.PortAccesses = static_cast<double>(Accesses);
  }
  return F;
}

void RunBoots(benchmark::State &State, const PlatformDescription &D, bool Warp, EFI_STATUS Expected) {
  double Real = 0, Virtual = 0, Accesses = 0;
  for (auto _ : State) {
    const BootFigures F = BootOnce(D, Warp, Expected);
    if (!F.Ok) {
      State.SkipWithError("the boot did not end as expected");
      break;
    }
    State.SetIterationTime(F.RealSeconds);
    Real += F.RealSeconds;
    Virtual += F.VirtualSeconds;
    Accesses += F.PortAccesses;
  }
  State.counters["simulated_s"] = benchmark::Counter(Virtual, benchmark::Counter::kAvgIterations);
  State.counters["sim_s_per_real_s"] = Real > 0 ? Virtual / Real : 0;
  State.counters["port_accesses"] = benchmark::Counter(Accesses, benchmark::Counter::kAvgIterations);
}

void BM_BootDefault(benchmark::State &State) { RunBoots(State, DefaultPlatform(), false, EFI_SUCCESS); }
void BM_BootDefaultWarped(benchmark::State &State) { RunBoots(State, DefaultPlatform(), true, EFI_SUCCESS); }
// The entry gives up on an interface it could not bring up.
void BM_BootWorstCaseWarped(benchmark::State &State) { RunBoots(State, WorstCase(), true, EFI_UNSUPPORTED); }

void BM_BootOneDeadKcs(benchmark::State &State) { RunBoots(State, OneDeadKcs(), false, EFI_UNSUPPORTED); }
void BM_BootOneDeadKcsWarped(benchmark::State &State) { RunBoots(State, OneDeadKcs(), true, EFI_UNSUPPORTED); }

BENCHMARK(BM_BootDefault)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootDefaultWarped)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootWorstCaseWarped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BootOneDeadKcs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BootOneDeadKcsWarped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace host

BENCHMARK_MAIN();
