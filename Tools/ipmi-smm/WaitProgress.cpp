#include "WaitProgress.h"

#include <unistd.h>

#include <cstdio>

namespace host::tool {
namespace {
// Quick steps show nothing; the line appears once a step has waited this long.
constexpr auto kShowAfter = std::chrono::milliseconds(1000);
constexpr auto kRefresh = std::chrono::milliseconds(200);
}  // namespace

bool ProgressWanted(bool Json) { return !Json && isatty(STDERR_FILENO) != 0; }

WaitProgress::WaitProgress(bool Enabled) : Enabled_(Enabled) {
  if (Enabled_) {
    Thread_ = std::thread([this] { Run(); });
  }
}

WaitProgress::~WaitProgress() {
  if (!Enabled_) return;
  {
    std::lock_guard<std::mutex> Guard(Lock_);
    Stop_ = true;
    Clear();
  }
  Wake_.notify_all();
  Thread_.join();
}

void WaitProgress::Begin(const std::string &What) {
  if (!Enabled_) return;
  std::lock_guard<std::mutex> Guard(Lock_);
  What_ = What;
  Since_ = std::chrono::steady_clock::now();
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
  std::lock_guard<std::mutex> Guard(Lock_);
  Clear();
  Print();
}

void WaitProgress::Clear() {
  if (Shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    Shown_ = false;
  }
}

void WaitProgress::Run() {
  std::unique_lock<std::mutex> Guard(Lock_);
  while (!Stop_) {
    Wake_.wait_for(Guard, kRefresh);
    if (Stop_ || !Active_) continue;
    auto Waited = std::chrono::steady_clock::now() - Since_;
    if (Waited < kShowAfter) continue;
    std::fprintf(stderr, "\r\033[K%s: waiting %.1f s", What_.c_str(),
                 std::chrono::duration<double>(Waited).count());
    std::fflush(stderr);
    Shown_ = true;
  }
}

}  // namespace host::tool
