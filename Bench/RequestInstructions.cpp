// Instructions per request, counted by callgrind so that the figure does not move with
// the machine's load: for each transport of the throughput benchmark, Count Get Device
// ID requests (after a warm-up) are collected into a dump of their own, named after the
// transport. scripts/bench.sh runs it under callgrind and splits each dump into the
// driver core's share and the rest (bus, clock, models, library). Run natively it just
// sends the requests.
//
//   valgrind --tool=callgrind --collect-atstart=no RequestInstructions [Count]
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "TransportPlatform.h"

namespace host {
namespace {

struct Transport {
  const char *Name;
  std::function<bool()> Send;
};

int Run(int Count) {
  IPMI_INTERFACE_PROTOCOL *Kcs = Booted().Protocol();
  IPMI_INTERFACE_PROTOCOL *Bt = BoundTo(BindBtTransport, kBtBase, 0);
  IPMI_INTERFACE_PROTOCOL *Smic = BoundTo(BindSmicTransport, kSmicBase, 0);
  IPMI_INTERFACE_PROTOCOL *Ssif = BoundTo(BindSsifTransport, 0, 0);
  const Transport Transports[] = {
      {"Kcs", [&] { return SendGetDeviceId(Kcs, Kcs->ExecuteIpmiCmd); }},
      {"Bt", [&] { return SendGetDeviceId(Bt, Bt->ExecuteIpmiCmd); }},
      {"Smic", [&] { return SendGetDeviceId(Smic, Smic->ExecuteIpmiCmd); }},
      {"Ssif", [&] { return SendGetDeviceId(Ssif, Ssif->ExecuteIpmiCmd); }},
      {"Heci", [&] { return SendGetDeviceId(Kcs, Kcs->HeciExecuteIpmiCmd); }},
      {"KcsBridged", [&] { return SendBridgedGetDeviceId(Kcs); }},
  };
  for (const Transport &T : Transports) {
    for (int Index = 0; Index < 64; Index++) {
      if (!T.Send()) {
        std::fprintf(stderr, "%s: Get Device ID failed\n", T.Name);
        return 1;
      }
    }
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    bool Ok = true;
    for (int Index = 0; Index < Count; Index++) {
      Ok = T.Send() && Ok;
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(T.Name);
    if (!Ok) {
      std::fprintf(stderr, "%s: Get Device ID failed\n", T.Name);
      return 1;
    }
    std::printf("%s %d\n", T.Name, Count);
  }
  return 0;
}

}  // namespace
}  // namespace host

int main(int argc, char **argv) { return host::Run(argc > 1 ? std::atoi(argv[1]) : 1000); }
