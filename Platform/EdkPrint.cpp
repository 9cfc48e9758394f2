// The formatter of the status-code listener, following the firmware print library's
// conventions rather than C's: %a is an ASCII string, %s a UTF-16 string, %X pads
// with zeros, %r names an EFI_STATUS, %g prints a GUID, and 'l'/'L' mark 64-bit
// numbers (without them an integer argument is 32 bits).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "Platform/StatusCode.h"

namespace host {
namespace {

// Where the conversions take their arguments from.
class ArgumentSource {
 public:
  virtual ~ArgumentSource() = default;
  // Each call consumes the next argument, so the formatter has to call these in the order the
  // format names its arguments.
  virtual uint64_t NextUnsigned(bool Is64) = 0;
  virtual int64_t NextSigned(bool Is64) = 0;
  virtual const void *NextPointer() = 0;
};

class VaListSource : public ArgumentSource {
 public:
  // Works on its own copy, which the destructor ends; the caller still has to end the list it
  // passed in.
  explicit VaListSource(va_list Args) { va_copy(Args_, Args); }
  ~VaListSource() override { va_end(Args_); }
  uint64_t NextUnsigned(bool Is64) override {
    return Is64 ? va_arg(Args_, uint64_t) : va_arg(Args_, uint32_t);
  }
  int64_t NextSigned(bool Is64) override { return Is64 ? va_arg(Args_, int64_t) : va_arg(Args_, int32_t); }
  const void *NextPointer() override { return va_arg(Args_, const void *); }

 private:
  va_list Args_;
};

// A record that carries no argument list: every argument reads as 0 / NULL.
class EmptySource : public ArgumentSource {
 public:
  uint64_t NextUnsigned(bool) override { return 0; }
  int64_t NextSigned(bool) override { return 0; }
  const void *NextPointer() override { return nullptr; }
};

// Widths and precisions beyond this come only from a broken or hostile caller.
constexpr size_t kMaxFieldWidth = 4096;

// The state of one conversion. HasPrecision tells an explicit zero from none: "%.0a" prints no
// text, "%a" the whole string.
struct Spec {
  bool LeftJustify = false;
  bool ZeroPad = false;
  bool Sign = false;
  bool Blank = false;
  bool Comma = false;
  bool Is64 = false;
  size_t Width = 0;
  bool HasPrecision = false;
  size_t Precision = 0;
};

// Width is a minimum, so longer text is never cut. It counts bytes, so a character that takes
// three bytes in UTF-8 uses up three columns. Padding on the right is blank whatever Fill is.
void Pad(std::string &Out, const std::string &Text, const Spec &S, char Fill = ' ') {
  if (Text.size() >= S.Width) {
    Out += Text;
  } else if (S.LeftJustify) {
    Out += Text;
    Out.append(S.Width - Text.size(), ' ');
  } else {
    Out.append(S.Width - Text.size(), Fill);
    Out += Text;
  }
}

// Builds the text from the lowest digit up, putting each new digit in front. The loop body runs
// before the test, so 0 gives "0". With Comma, 1234567 gets a comma before its fourth and seventh
// digits from the right: "1,234,567".
std::string Digits(uint64_t Value, unsigned Radix, bool Upper, bool Comma) {
  const char *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string Text;
  unsigned Count = 0;
  do {
    if (Comma && Count != 0 && Count % 3 == 0) {
      Text.insert(Text.begin(), ',');
    }
    Text.insert(Text.begin(), Set[Value % Radix]);
    Value /= Radix;
    Count++;
  } while (Value != 0);
  return Text;
}

// Precision first fills the digits with zeros, then the sign is chosen, and zero padding goes
// between the two. For "%06d" and -42 the body is "42" and the prefix "-", so three zeros are
// inserted and the result is "-00042". Pad then has nothing left to add; it supplies blanks when
// zero padding is off.
void Number(std::string &Out, uint64_t Magnitude, bool Negative, unsigned Radix, bool Upper, Spec S) {
  std::string Body = Digits(Magnitude, Radix, Upper, S.Comma && Radix == 10);
  if (S.HasPrecision && Body.size() < S.Precision) {
    Body.insert(0, S.Precision - Body.size(), '0');
  }
  std::string Prefix;
  if (Negative) {
    Prefix = "-";
  } else if (S.Sign && Radix == 10) {
    Prefix = "+";
  } else if (S.Blank && Radix == 10) {
    Prefix = " ";
  }
  if (S.ZeroPad && !S.LeftJustify && Prefix.size() + Body.size() < S.Width) {
    Body.insert(0, S.Width - Prefix.size() - Body.size(), '0');
  }
  Pad(Out, Prefix + Body, S);
}

// Three bytes are the longest form, enough for values up to 0xFFFF, which is all the callers pass.
// For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string &Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Precision cuts the text before the width pads it: "%-6.3a" with "memory" gives "mem" and three
// blanks. Both count bytes.
void String(std::string &Out, const std::string &Text, const Spec &S) {
  Pad(Out, S.HasPrecision ? Text.substr(0, S.Precision) : Text, S);
}

std::string Guid(const EFI_GUID *G) {
  if (G == nullptr) {
    return "<null guid>";
  }
  // The text is 36 characters, 32 digits and 4 hyphens, plus the terminator.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", G->Data1, G->Data2,
                G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5],
                G->Data4[6], G->Data4[7]);
  return Text;
}

// Copies plain text and handles one conversion per '%'. Inside a conversion P moves past flags,
// width, precision and length marks and stops on the conversion letter, which the loop's own P++
// then skips.
std::string FormatWith(const char *Format, ArgumentSource &Args) {
  std::string Out;
  if (Format == nullptr) {
    return "<null format>";
  }
  for (const char *P = Format; *P != '\0'; P++) {
    if (*P != '%') {
      Out += *P;
      continue;
    }
    Spec S;
    P++;
    // Flags.
    for (;; P++) {
      // Flags may come in any order. A leading '0' is taken here, so "%08x" means zero padding and
      // width 8.
      if (*P == '-') {
        S.LeftJustify = true;
      } else if (*P == '+') {
        S.Sign = true;
      } else if (*P == ' ') {
        S.Blank = true;
      } else if (*P == '0') {
        S.ZeroPad = true;
      } else if (*P == ',') {
        S.Comma = true;
      } else {
        break;
      }
    }
    // Width and precision ('*' takes them from the arguments).
    auto Field = [&P, &Args]() {
      // A '*' value is not bounded here; the limits applied after both fields do that.
      if (*P == '*') {
        P++;
        return static_cast<size_t>(Args.NextUnsigned(false));
      }
      size_t Value = 0;
      while (*P >= '0' && *P <= '9') {
        // Limiting at every digit keeps a long run of digits from overflowing: "99999" reaches
        // 999, then 4096, and stays there.
        Value = std::min(Value * 10 + static_cast<size_t>(*P - '0'), kMaxFieldWidth);
        P++;
      }
      return Value;
    };
    // Width is read before precision because "%*.*d" takes its two arguments in that order.
    S.Width = Field();
    if (*P == '.') {
      S.HasPrecision = true;
      P++;
      S.Precision = Field();
    }
    S.Width = std::min(S.Width, kMaxFieldWidth);
    S.Precision = std::min(S.Precision, kMaxFieldWidth);
    // Repeated marks mean the same as one, so "%lld" and "%ld" both read 64 bits.
    while (*P == 'l' || *P == 'L') {
      S.Is64 = true;
      P++;
    }
    switch (*P) {
      // The format ended inside a conversion. Returning here keeps the loop's P++ from stepping
      // past the terminator.
      case '\0':
        return Out;
      case '%':
        Out += '%';
        break;
      case 'd':
      case 'i': {
        const int64_t Value = Args.NextSigned(S.Is64);
        // The negation is done in unsigned arithmetic, since the smallest 64-bit value has no
        // positive signed counterpart; its magnitude comes out as 2^63.
        const uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
        Number(Out, Magnitude, Value < 0, 10, false, S);
        break;
      }
      case 'u':
        Number(Out, Args.NextUnsigned(S.Is64), false, 10, false, S);
        break;
      case 'x':
        Number(Out, Args.NextUnsigned(S.Is64), false, 16, false, S);
        break;
      case 'X':
        // Padding is forced even without a '0' flag: "%4X" with 0x1F gives "001F".
        S.ZeroPad = true;
        Number(Out, Args.NextUnsigned(S.Is64), false, 16, true, S);
        break;
      case 'p': {
        // A fresh Spec replaces the one parsed, so written flags and width have no effect and a
        // pointer shows all its digits, 16 for 8-byte pointers.
        Spec P16;
        P16.ZeroPad = true;
        P16.Width = 2 * sizeof(void *);
        Number(Out, reinterpret_cast<uintptr_t>(Args.NextPointer()), false, 16, true, P16);
        break;
      }
      case 'c': {
        std::string Text;
        AppendUtf8(Text, static_cast<uint32_t>(Args.NextUnsigned(false) & 0xFFFF));
        String(Out, Text, S);
        break;
      }
      case 'a': {
        const char *Text = static_cast<const char *>(Args.NextPointer());
        String(Out, Text == nullptr ? "<null string>" : std::string(Text), S);
        break;
      }
      case 's': {
        const CHAR16 *Text = static_cast<const CHAR16 *>(Args.NextPointer());
        std::string Utf8;
        if (Text == nullptr) {
          Utf8 = "<null string>";
        } else {
          // The UTF-16 text is converted before String applies precision and width, so those count
          // UTF-8 bytes here too.
          for (; *Text != 0; Text++) {
            AppendUtf8(Utf8, *Text);
          }
        }
        String(Out, Utf8, S);
        break;
      }
      case 'g':
        String(Out, Guid(static_cast<const EFI_GUID *>(Args.NextPointer())), S);
        break;
      case 'r':
        // Reads 64 bits with or without an 'l', since the error mark is the top bit of the status.
        String(Out, StatusName(static_cast<EFI_STATUS>(Args.NextUnsigned(true))), S);
        break;
      default:
        // Unknown conversion: show it as written, consuming no argument.
        Out += '%';
        Out += *P;
        break;
    }
  }
  return Out;
}

}  // namespace

std::string FormatEdkPrint(const char *Format, va_list Args) {
  VaListSource Source(Args);
  return FormatWith(Format, Source);
}

// For records without an argument list: numbers print as 0, and strings and GUIDs as their null
// texts.
std::string FormatEdkPrintWithoutArguments(const char *Format) {
  EmptySource Source;
  return FormatWith(Format, Source);
}

std::string StatusName(EFI_STATUS Status) {
  // Indexed by the status without its error bit, so the order must not change. The nullptr entries
  // hold the places of codes 29 and 30, which have no name.
  static const char *const Errors[] = {
      "Success",           "Load Error",         "Invalid Parameter",    "Unsupported",
      "Bad Buffer Size",   "Buffer Too Small",   "Not Ready",            "Device Error",
      "Write Protected",   "Out of Resources",   "Volume Corrupt",       "Volume Full",
      "No Media",          "Media changed",      "Not Found",            "Access Denied",
      "No Response",       "No mapping",         "Time out",             "Not started",
      "Already started",   "Aborted",            "ICMP Error",           "TFTP Error",
      "Protocol Error",    "Incompatible Version", "Security Violation", "CRC Error",
      "End of Media",      nullptr,              nullptr,                "End of File",
      "Invalid Language",  "Compromised Data",   "IP Address Conflict",  "HTTP Error",
  };
  static const char *const Warnings[] = {
      "Success",
      "Warning Unknown Glyph",
      "Warning Delete Failure",
      "Warning Write Failure",
      "Warning Buffer Too Small",
      "Warning Stale Data",
      "Warning File System",
      "Warning Reset Required",
  };
  // Removing the top bit leaves the index: 0x8000000000000003 becomes 3, "Unsupported" among the
  // errors.
  const uint64_t Code = Status & ~MAX_BIT;
  const char *Name = nullptr;
  if (EFI_ERROR(Status)) {
    // The error bit with code 0 is not a success, so it gets no name and is shown in hexadecimal.
    if (Code != 0 && Code < std::size(Errors)) {
      Name = Errors[Code];
    }
  } else if (Code < std::size(Warnings)) {
    Name = Warnings[Code];
  }
  if (Name != nullptr) {
    return Name;
  }
  // An unnamed status shows its value, as the firmware's print library does.
  char Text[20];
  std::snprintf(Text, sizeof(Text), "%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

}  // namespace host
