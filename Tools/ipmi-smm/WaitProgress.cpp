/*
 * Draws one self-overwriting terminal line while a step runs long. Begin and End bracket a step;
 * in between, Show, called by the worker thread or by Refresh, redraws the line. Lock_ guards the
 * step and line state, so drawing, erasing and Around's output do not interleave.
 */
#include "WaitProgress.h"

#include <unistd.h>

namespace host::tool {
namespace {
// Quick steps show nothing; the line appears once a step has waited this long.
constexpr auto kShowAfter = std::chrono::milliseconds(1000);
constexpr auto kRefresh = std::chrono::milliseconds(200);
}  // namespace

bool ProgressWanted(bool Json, int Terminal) { return !Json && isatty(Terminal) != 0; }

WaitProgress::WaitProgress(bool Enabled, std::FILE *Terminal, Clock Now)
    : Enabled_(Enabled), Terminal_(Terminal), Now_(std::move(Now)) {
  if (Enabled_ && !Now_) {
    // Set before the thread starts, because Run reads Now_ through Show.
    Now_ = [] { return std::chrono::steady_clock::now(); };
    Thread_ = std::thread([this] { Run(); });
  }
}

WaitProgress::~WaitProgress() {
  if (!Enabled_) return;
  {
    // Stopping and erasing under one lock keeps the thread from drawing the line again before the
    // join.
    std::lock_guard<std::mutex> Guard(Lock_);
    Stop_ = true;
    Clear();
  }
  Wake_.notify_all();
  if (Thread_.joinable()) Thread_.join();
}

void WaitProgress::Begin(const std::string &What) {
  if (!Enabled_) return;
  std::lock_guard<std::mutex> Guard(Lock_);
  What_ = What;
  Since_ = Now_();
  Active_ = true;
}

void WaitProgress::End() {
  if (!Enabled_) return;
  std::lock_guard<std::mutex> Guard(Lock_);
  Active_ = false;
  Clear();
}

void WaitProgress::Around(const std::function<void()> &Print) {
  if (!Enabled_) {
    Print();
    return;
  }
  // Print runs with the non-recursive Lock_ held, so it must not call back into this object.
  std::lock_guard<std::mutex> Guard(Lock_);
  Clear();
  Print();
}

void WaitProgress::Refresh() {
  if (!Enabled_) return;
  std::lock_guard<std::mutex> Guard(Lock_);
  Show();
}

void WaitProgress::Clear() {
  if (Shown_) {
    std::fputs("\r\033[K", Terminal_);
    std::fflush(Terminal_);
    Shown_ = false;
  }
}

void WaitProgress::Show() {
  if (Stop_ || !Active_) return;
  auto Waited = Now_() - Since_;
  if (Waited < kShowAfter) return;
  std::fprintf(Terminal_, "\r\033[K%s: waiting %.1f s", What_.c_str(), std::chrono::duration<double>(Waited).count());
  std::fflush(Terminal_);
  Shown_ = true;
}

void WaitProgress::Run() {
  std::unique_lock<std::mutex> Guard(Lock_);
  while (!Stop_) {
    // Sleeping releases Lock_, which lets Begin and End in.
    Wake_.wait_for(Guard, kRefresh);
    Show();
  }
}

}  // namespace host::tool
