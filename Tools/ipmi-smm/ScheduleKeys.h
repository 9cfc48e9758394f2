// The platform file's schedule keys (which requests, from when, for how many) and the
// BMC tables that take them: [[bmc.answer]], [[bmc.fault]] and [[bmc.message]]. Every
// fault table with a schedule reads its schedule here.
#pragma once

#include "Simulator/BmcFront.h"
#include "Platform/FaultSchedule.h"
#include "Simulator/PlatformDescription.h"
#include "TomlReader.h"

namespace host::tool {

enum class ScheduleScope {
  Requests,  // a model that carries requests: NetFn and command filters apply
  Time,      // a device outside the request path (the RTC): time keys and count
  Window,    // a rule that counts by itself (the SMBus controller's): after_boot and the window
};

// netfn, command, from_request, count, after_boot, from_us, until_us, as the scope
// takes them. Returns whether any was given.
bool ReadSchedule(TomlTable &T, ScheduleScope Scope, FaultSchedule *Out);
// The keys of one BMC that stand in front of it (simulated or external): answers and
// scheduled message faults.
void ReadBmcFront(TomlTable &T, BmcDescription *B);
// The keys only the simulated BMC takes: preloaded messages and Send Message that
// queues nothing.
void ReadBmcQueue(TomlTable &T, BmcDescription *B);

// Every [[Key]] table of T read by ReadSet into a scheduled set, with its schedule.
template <typename Faults, typename Reader>
void ReadScheduledFaults(TomlTable &T, const char *Key, ScheduleScope Scope, Reader ReadSet,
                         std::vector<ScheduledFaults<Faults>> *Out) {
  for (TomlTable &F : T.TableArray(Key)) {
    ScheduledFaults<Faults> S;
    ReadSet(F, &S.Set);
    ReadSchedule(F, Scope, &S.Schedule);
    F.Finish();
    Out->push_back(S);
  }
}

}  // namespace host::tool
