// While a step may wait in real time (an external BMC, this machine's hardware), a line
// on the terminal says what runs and how long it has waited so far. Nothing is shown
// when standard error is no terminal or the output is the JSON document.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace host::tool {

class WaitProgress {
 public:
  explicit WaitProgress(bool Enabled);
  ~WaitProgress();
  WaitProgress(const WaitProgress &) = delete;
  WaitProgress &operator=(const WaitProgress &) = delete;

  void Begin(const std::string &What);
  void End();
  // Runs Print (other terminal output) with the progress line out of its way.
  void Around(const std::function<void()> &Print);

 private:
  void Run();
  void Clear();  // with Lock_ held

  bool Enabled_;
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::thread Thread_;
  bool Stop_ = false;
  bool Active_ = false;
  bool Shown_ = false;
  std::string What_;
  std::chrono::steady_clock::time_point Since_;
};

// Whether a progress line may show: a terminal on standard error and text output.
bool ProgressWanted(bool Json);

}  // namespace host::tool
