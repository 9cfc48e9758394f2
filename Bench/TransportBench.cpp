// Requests per second through slot 0 of each transport against the in-process models
// with zero device latency, and what each request costs on the wire: port accesses
// (or SMBus transactions, or HECI calls) per request beside the least the interface
// definition needs for that message, and their ratio.
//
// One platform is booted once (the driver image is loaded once per process); it has
// a model of every interface, and the boot brings KCS up in the published protocol.
// The other transports run through records copied from the booted one and bound to
// their transport, as the driver's own bring-up binds them.
#include <benchmark/benchmark.h>

#include "TransportPlatform.h"
#include "WireMinimum.h"

namespace host {
namespace {

enum class Wire { Ports, Smbus, Heci };

struct Costs {
  uint64_t Ports = 0, Smbus = 0, Heci = 0;
};
Costs gCleared;  // what the logs held when they were cleared

Costs Now(BuiltPlatform &P) {
  return {P.Platform.Ports.AccessCount(), gCleared.Smbus + P.Smbus.Log().size(),
          gCleared.Heci + (P.Heci ? P.Heci->Calls.size() : 0)};
}

// Keeps the logs the models write from growing without end.
void ClearLogs(BuiltPlatform &P) {
  gCleared.Smbus += P.Smbus.Log().size();
  P.Smbus.ClearLog();
  if (P.Heci) {
    gCleared.Heci += P.Heci->Calls.size();
    P.Heci->Calls.clear();
  }
  P.Bmcs[0]->Requests.clear();
  P.BmcLog.clear();
  for (auto &M : P.Smic) {
    M->ControlCodes.clear();
  }
  P.Platform.StatusCodes.ClearLines();
}

void Report(benchmark::State &State, const Costs &Before, Wire Kind, uint64_t Minimum) {
  BuiltPlatform &P = Booted();
  const Costs After = Now(P);
  const double Count = static_cast<double>(State.iterations());
  const uint64_t Used = Kind == Wire::Ports   ? After.Ports - Before.Ports
                        : Kind == Wire::Smbus ? After.Smbus - Before.Smbus
                                              : After.Heci - Before.Heci;
  const double PerRequest = static_cast<double>(Used) / Count;
  State.counters["requests/s"] = benchmark::Counter(Count, benchmark::Counter::kIsRate);
  State.counters["wire/request"] = PerRequest;
  State.counters["minimum"] = static_cast<double>(Minimum);
  State.counters["ratio"] = PerRequest / static_cast<double>(Minimum);
  ClearLogs(P);
}

// One request per iteration, Send returning whether it succeeded, then the figures.
template <typename SendOne>
void Measure(benchmark::State &State, Wire Kind, uint64_t Minimum, const char *Failure, SendOne Send) {
  BuiltPlatform &P = Booted();
  const Costs Before = Now(P);
  for (auto _ : State) {
    if (!Send()) {
      State.SkipWithError(Failure);
      break;
    }
    if ((State.iterations() & 0x3FF) == 0) {
      ClearLogs(P);
    }
  }
  Report(State, Before, Kind, Minimum);
}

// Get Device ID through slot 0: no request data, 15 bytes of answer.
void GetDeviceId(benchmark::State &State, IPMI_INTERFACE_PROTOCOL *This, IPMI_EXECUTE_IPMI_CMD Slot, Wire Kind,
                 uint64_t Minimum) {
  Measure(State, Kind, Minimum, "Get Device ID failed", [&] { return SendGetDeviceId(This, Slot); });
}

void BM_Kcs(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = Booted().Protocol();
  GetDeviceId(State, This, This->ExecuteIpmiCmd, Wire::Ports, wire::KcsPortAccesses(2, 18));
}
void BM_Bt(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = BoundTo(BindBtTransport, kBtBase, 0);
  GetDeviceId(State, This, This->ExecuteIpmiCmd, Wire::Ports, wire::BtPortAccesses(0, 15));
}
void BM_Smic(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = BoundTo(BindSmicTransport, kSmicBase, 0);
  GetDeviceId(State, This, This->ExecuteIpmiCmd, Wire::Ports, wire::SmicPortAccesses(2, 18));
}
void BM_Ssif(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = BoundTo(BindSsifTransport, 0, 0);
  GetDeviceId(State, This, This->ExecuteIpmiCmd, Wire::Smbus, wire::SsifTransactions(2, 18));
}
void BM_Heci(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = Booted().Protocol();
  GetDeviceId(State, This, This->HeciExecuteIpmiCmd, Wire::Heci, 1);
}

// A bridged Get Device ID to the controller behind the BMC, through KCS.
void BM_KcsBridged(benchmark::State &State) {
  IPMI_INTERFACE_PROTOCOL *This = Booted().Protocol();
  Measure(State, Wire::Ports, wire::KcsBridgedPortAccesses(0, 15), "bridged Get Device ID failed",
          [&] { return SendBridgedGetDeviceId(This); });
}

BENCHMARK(BM_Kcs);
BENCHMARK(BM_Bt);
BENCHMARK(BM_Smic);
BENCHMARK(BM_Ssif);
BENCHMARK(BM_Heci);
BENCHMARK(BM_KcsBridged);

}  // namespace
}  // namespace host

BENCHMARK_MAIN();
