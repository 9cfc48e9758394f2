// --trace FILE: a capture (CaptureFile.h) of everything the driver did with the
// hardware faces, on the simulated platform or, with --hw, on this machine's own
// ports, PCI configuration space and SMBus adapter, with the debug lines between the
// accesses and, on the models, the messages that reached a BMC ("bmc") and the faults
// that fired ("fault"). The lines are kept in memory while the driver runs, so that
// recording costs each access little (see Stats), and written when the run ends.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "InterfaceRegisters.h"

namespace host {
class HardwareBackend;
}

namespace host::tool {

class TraceWriter {
 public:
  explicit TraceWriter(BuiltPlatform &Platform, const PlatformDescription &Description);
  ~TraceWriter();
  // Opens the file and starts recording: from the simulated platform, or with
  // Hardware from the machine's own faces (on its time-stamp counter's time).
  bool Open(const std::string &Path, const nlohmann::ordered_json &CaptureLine, HardwareBackend *Hardware,
            std::string *Error);
  // Writes every line, then the outcome, and closes the file.
  void Finish(const nlohmann::ordered_json &Outcome);

  struct Stats {
    uint64_t Accesses = 0;  // port, PCI, SMBus and GPIO accesses recorded
    uint64_t Lines = 0;     // every line written, the capture and outcome lines included
    uint64_t RecordingNs = 0;  // real time spent recording accesses while the driver ran
  };
  Stats Figures() const;

 private:
  struct Sink;
  class RecordingGpio;
  std::shared_ptr<Sink> Sink_;
  std::unique_ptr<RecordingGpio> Gpio_;
};

}  // namespace host::tool
