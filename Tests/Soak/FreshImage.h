// Runs a piece of work against a freshly loaded driver image. The driver's module
// variables live as long as the process (as in SMRAM, where the image is loaded once),
// so a second boot in the same process would see the first one's state: each boot
// runs in a forked child of a process that has not booted, and hands its result back
// as text through a pipe.
//
//   std::string Out = host::InFreshImage([] { BuiltPlatform P(D); P.Boot(); return Text; });
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace host {

// The child's text; "child failed" when the child died or wrote nothing complete.
inline std::string InFreshImage(const std::function<std::string()> &Work) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) {
    return "child failed: pipe";
  }
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    return "child failed: fork";
  }
  if (Child == 0) {
    ::close(Pipe[0]);
    const std::string Text = Work() + '\n';  // the final line break marks a complete answer
    size_t Done = 0;
    while (Done < Text.size()) {
      const ssize_t Written = ::write(Pipe[1], Text.data() + Done, Text.size() - Done);
      if (Written <= 0) {
        ::_exit(1);
      }
      Done += static_cast<size_t>(Written);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Text;
  char Buffer[65536];
  ssize_t Read;
  while ((Read = ::read(Pipe[0], Buffer, sizeof(Buffer))) > 0) {
    Text.append(Buffer, static_cast<size_t>(Read));
  }
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0 || Text.empty() || Text.back() != '\n') {
    return "child failed";
  }
  Text.pop_back();
  return Text;
}

}  // namespace host
