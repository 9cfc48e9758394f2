// A step that waits in real time shows what it waits for on the terminal once it has
// waited a second, the line is cleared before other output and at the step's end, and
// nothing of it shows with --json or when standard error is no terminal. The progress
// line runs on a clock of the test's, so no test waits for it.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "WaitProgress.h"

namespace host::tool {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A progress line drawn into memory on the test's clock.
class ProgressOnTestClock {
 public:
  explicit ProgressOnTestClock(bool Enabled = true)
      : Terminal_(open_memstream(&Buffer_, &Size_)), Progress(Enabled, Terminal_, [this] { return Now; }) {}
  ~ProgressOnTestClock() {
    std::fclose(Terminal_);
    std::free(Buffer_);
  }
  std::string Screen() {
    std::fflush(Terminal_);
    return std::string(Buffer_, Size_);
  }
  void Print(const char *Text) { std::fputs(Text, Terminal_); }

 private:
  char *Buffer_ = nullptr;
  size_t Size_ = 0;
  std::FILE *Terminal_;

 public:
  Time Now{};
  WaitProgress Progress;
};

TEST(ToolProgress, AnUnansweredRequestShowsWhatItWaitsForOnTheTerminalOnly) {
  ProgressOnTestClock T;
  T.Progress.Begin("raw 06 99");
  T.Now += 900ms;
  T.Progress.Refresh();
  EXPECT_EQ(T.Screen(), "") << "a quick step shows nothing";

  T.Now += 400ms;
  T.Progress.Refresh();
  EXPECT_EQ(T.Screen(), "\r\033[Kraw 06 99: waiting 1.3 s");
  T.Now += 1s;
  T.Progress.Refresh();
  EXPECT_EQ(T.Screen(), "\r\033[Kraw 06 99: waiting 1.3 s\r\033[Kraw 06 99: waiting 2.3 s");

  // Other output first clears the line; the step's end clears it once.
  std::string Before = T.Screen();
  T.Progress.Around([&] { T.Print("a debug line\n"); });
  EXPECT_EQ(T.Screen(), Before + "\r\033[Ka debug line\n");
  T.Progress.Refresh();
  T.Progress.End();
  EXPECT_EQ(T.Screen(), Before + "\r\033[Ka debug line\n" + "\r\033[Kraw 06 99: waiting 2.3 s" + "\r\033[K");
  Before = T.Screen();
  T.Now += 5s;
  T.Progress.Refresh();
  T.Progress.End();
  EXPECT_EQ(T.Screen(), Before) << "nothing after the step ended";

  // The next step counts from its own beginning.
  T.Progress.Begin("booting the driver");
  T.Now += 500ms;
  T.Progress.Refresh();
  EXPECT_EQ(T.Screen(), Before);

  // The line is wanted only on a terminal and without --json.
  int Master = -1, Slave = -1;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  EXPECT_TRUE(ProgressWanted(false, Slave));
  EXPECT_FALSE(ProgressWanted(true, Slave));
  EXPECT_FALSE(ProgressWanted(false, Pipe[1]));
  for (int Fd : {Master, Slave, Pipe[0], Pipe[1]}) close(Fd);
}

TEST(ToolProgress, ADisabledLineShowsNothingAndLetsOtherOutputThrough) {
  ProgressOnTestClock T(false);
  bool Printed = false;
  T.Progress.Begin("raw 06 99");
  T.Now += 10s;
  T.Progress.Refresh();
  T.Progress.Around([&] {
    T.Print("a debug line\n");
    Printed = true;
  });
  T.Progress.End();
  EXPECT_TRUE(Printed);
  EXPECT_EQ(T.Screen(), "a debug line\n");
}

}  // namespace
}  // namespace host::tool
