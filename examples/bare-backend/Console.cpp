// Standard output and exit through the Linux system-call interface: the only
// operating-system service the bare backend uses.
#include "Backend.h"

namespace {

long Syscall3(long Number, long A, long B, long C) {
  long Result;
  __asm__ __volatile__("syscall" : "=a"(Result) : "a"(Number), "D"(A), "S"(B), "d"(C) : "rcx", "r11", "memory");
  return Result;
}

constexpr long kSysWrite = 1;
constexpr long kSysExitGroup = 231;

}  // namespace

void ConsoleWrite(const char *Text, UINTN Length) {
  while (Length > 0) {
    long Written = Syscall3(kSysWrite, 1, (long)Text, (long)Length);
    if (Written <= 0) {
      return;  // nowhere to report it
    }
    Text += Written;
    Length -= (UINTN)Written;
  }
}

void ProcessExit(int Code) {
  for (;;) {
    Syscall3(kSysExitGroup, Code, 0, 0);
  }
}
