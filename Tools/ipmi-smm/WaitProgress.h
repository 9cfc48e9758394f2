// While a step may wait in real time (an external BMC, this machine's hardware), a line
// on the terminal says what runs and how long it has waited so far. Nothing is shown
// when standard error is no terminal or the output is the JSON document.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace host::tool {

class WaitProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws on Terminal. Without a clock of its own it measures real time and a thread
  // refreshes the line; a given clock (a test's) leaves the refreshing to Refresh().
  explicit WaitProgress(bool Enabled, std::FILE *Terminal = stderr, Clock Now = {});
  ~WaitProgress();
  WaitProgress(const WaitProgress &) = delete;
  WaitProgress &operator=(const WaitProgress &) = delete;

  void Begin(const std::string &What);
  void End();
  // Runs Print (other terminal output) with the progress line out of its way.
  void Around(const std::function<void()> &Print);
  // Shows the line when the current step has waited long enough to be worth it.
  void Refresh();

 private:
  void Run();
  void Clear();  // with Lock_ held
  void Show();   // with Lock_ held

  bool Enabled_;
  std::FILE *Terminal_;
  Clock Now_;
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::thread Thread_;
  bool Stop_ = false;
  bool Active_ = false;
  bool Shown_ = false;
  std::string What_;
  std::chrono::steady_clock::time_point Since_;
};

// Whether a progress line may show: a terminal (standard error unless given) and text output.
bool ProgressWanted(bool Json, int Terminal = STDERR_FILENO);

}  // namespace host::tool
