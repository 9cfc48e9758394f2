// docs/debug-lines.md lists every debug line of the driver core: the DEBUG ((…)) calls
// of Include/, Interface/ and Library/, read from the sources, must be exactly the
// document's rows (format text and level), one row per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Support/RowName.h"

namespace host {
namespace {

struct DebugLine {
  std::string Level;   // the level expression, blanks removed
  std::string Format;  // the concatenated literals, escapes as written
  std::string Where;   // file:line, or an error for a call that cannot be read
  bool operator<(const DebugLine &O) const { return std::tie(Level, Format) < std::tie(O.Level, O.Format); }
  bool operator==(const DebugLine &O) const { return Level == O.Level && Format == O.Format; }
};

bool IsIdentifierChar(char C) { return std::isalnum((unsigned char)C) != 0 || C == '_'; }

// The end of the string or character literal that starts at Start (just past it).
size_t LiteralEnd(const std::string &S, size_t Start) {
  char Quote = S[Start];
  size_t I = Start + 1;
  while (I < S.size() && S[I] != Quote && S[I] != '\n') {
    I += (S[I] == '\\') ? 2 : 1;
  }
  return std::min(I + 1, S.size());
}

// The source with its comments blanked out (line breaks kept, so lines still count);
// literals are kept as they are, so that "//" or "DEBUG ((" inside them stays text.
std::string WithoutComments(const std::string &S) {
  std::string Out = S;
  size_t I = 0;
  while (I < S.size()) {
    if (S[I] == '"' || S[I] == '\'') {
      I = LiteralEnd(S, I);
    } else if (S.compare(I, 2, "//") == 0) {
      for (; I < S.size() && S[I] != '\n'; I++) {
        Out[I] = ' ';
      }
    } else if (S.compare(I, 2, "/*") == 0) {
      size_t End = S.find("*/", I + 2);
      End = (End == std::string::npos) ? S.size() : End + 2;
      for (; I < End; I++) {
        Out[I] = (S[I] == '\n') ? '\n' : ' ';
      }
    } else {
      I++;
    }
  }
  return Out;
}

size_t SkipBlanks(const std::string &S, size_t I) {
  while (I < S.size() && std::isspace((unsigned char)S[I]) != 0) {
    I++;
  }
  return I;
}

// Every DEBUG ((Level, "format" ...)) call of one source text. A call whose format is
// not a string literal comes back with an error in Where, so that it cannot hide.
std::vector<DebugLine> DebugCallsOf(const std::string &Source, const std::string &Name) {
  std::vector<DebugLine> Lines;
  const std::string S = WithoutComments(Source);
  size_t I = 0;
  while (I < S.size()) {
    if (S[I] == '"' || S[I] == '\'') {
      I = LiteralEnd(S, I);
      continue;
    }
    bool Starts = S.compare(I, 5, "DEBUG") == 0 && (I == 0 || !IsIdentifierChar(S[I - 1])) &&
                  (I + 5 == S.size() || !IsIdentifierChar(S[I + 5]));
    if (!Starts) {
      I++;
      continue;
    }
    size_t Open = SkipBlanks(S, I + 5);
    if (Open >= S.size() || S[Open] != '(') {
      I += 5;
      continue;
    }
    size_t Inner = SkipBlanks(S, Open + 1);
    if (Inner >= S.size() || S[Inner] != '(') {
      I += 5;  // the macro's own definition, DEBUG(Expression)
      continue;
    }
    DebugLine Line;
    Line.Where = Name + ":" + std::to_string(std::count(S.begin(), S.begin() + (long)I, '\n') + 1);
    // The level: everything up to the first comma outside parentheses.
    size_t J = Inner + 1;
    int Depth = 0;
    for (; J < S.size() && !(Depth == 0 && S[J] == ','); J++) {
      if (S[J] == '(') {
        Depth++;
      } else if (S[J] == ')') {
        if (Depth-- == 0) {
          break;
        }
      }
      if (std::isspace((unsigned char)S[J]) == 0) {
        Line.Level.push_back(S[J]);
      }
    }
    // The format: one or more adjacent string literals.
    size_t K = (J < S.size() && S[J] == ',') ? SkipBlanks(S, J + 1) : S.size();
    bool Literal = false;
    while (K < S.size() && S[K] == '"') {
      size_t End = LiteralEnd(S, K);
      Line.Format += S.substr(K + 1, End - K - 2);
      Literal = true;
      K = SkipBlanks(S, End);
    }
    if (!Literal) {
      Line.Where += ": the format is not a string literal";
    }
    Lines.push_back(Line);
    I = std::max(K, I + 5);
  }
  return Lines;
}

// The rows of the document's tables: | `"format"` | `LEVEL` | ... |
std::vector<DebugLine> DocumentRowsOf(const std::string &Document) {
  std::vector<DebugLine> Rows;
  std::istringstream In(Document);
  std::string Text;
  int Number = 0;
  while (std::getline(In, Text)) {
    Number++;
    if (Text.rfind("| `\"", 0) != 0) {
      continue;
    }
    size_t FormatEnd = Text.find("\"` | `", 4);
    size_t LevelEnd = (FormatEnd == std::string::npos) ? FormatEnd : Text.find("` |", FormatEnd + 6);
    DebugLine Row;
    Row.Where = "docs/debug-lines.md:" + std::to_string(Number);
    if (LevelEnd == std::string::npos) {
      Row.Where += ": not a | `\"text\"` | `LEVEL` | row";
      Row.Format = Text;
    } else {
      Row.Format = Text.substr(4, FormatEnd - 4);
      Row.Level = Text.substr(FormatEnd + 6, LevelEnd - FormatEnd - 6);
    }
    Rows.push_back(Row);
  }
  return Rows;
}

std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::vector<DebugLine> CoreDebugCalls(const std::filesystem::path &Root) {
  std::vector<std::filesystem::path> Files;
  for (const char *Folder : {"Include", "Interface", "Library"}) {
    for (const auto &Entry : std::filesystem::recursive_directory_iterator(Root / Folder)) {
      std::string Extension = Entry.path().extension().string();
      if (Entry.is_regular_file() && (Extension == ".cpp" || Extension == ".h")) {
        Files.push_back(Entry.path());
      }
    }
  }
  std::sort(Files.begin(), Files.end());
  std::vector<DebugLine> Calls;
  for (const auto &File : Files) {
    std::vector<DebugLine> Found =
        DebugCallsOf(ReadFile(File), std::filesystem::relative(File, Root).generic_string());
    Calls.insert(Calls.end(), Found.begin(), Found.end());
  }
  return Calls;
}

// A | `"text"` | `LEVEL` | row for a call, as the document writes it.
std::string RowFor(const DebugLine &L) {
  return "| `\"" + L.Format + "\"` | `" + L.Level + "` | … | … |   (" + L.Where + ")";
}

TEST(DebugLinesDocument, ListsEveryDebugCallOfTheCoreOnce) {
  const std::filesystem::path Root = IPMI_SOURCE_DIR;
  std::vector<DebugLine> Calls = CoreDebugCalls(Root);
  std::vector<DebugLine> Rows = DocumentRowsOf(ReadFile(Root / "docs" / "debug-lines.md"));
  ASSERT_FALSE(Calls.empty()) << "no DEBUG call found under " << Root;
  ASSERT_FALSE(Rows.empty()) << "docs/debug-lines.md holds no rows";

  for (const DebugLine &L : Calls) {
    EXPECT_EQ(L.Where.find(": "), std::string::npos) << L.Where;
  }
  for (const DebugLine &R : Rows) {
    EXPECT_EQ(R.Where.find(": "), std::string::npos) << R.Where << "\n" << R.Format;
  }

  std::sort(Calls.begin(), Calls.end());
  std::sort(Rows.begin(), Rows.end());
  std::vector<DebugLine> Missing;
  std::vector<DebugLine> Extra;
  std::set_difference(Calls.begin(), Calls.end(), Rows.begin(), Rows.end(), std::back_inserter(Missing));
  std::set_difference(Rows.begin(), Rows.end(), Calls.begin(), Calls.end(), std::back_inserter(Extra));
  std::string MissingText;
  for (const DebugLine &L : Missing) {
    MissingText += RowFor(L) + "\n";
  }
  std::string ExtraText;
  for (const DebugLine &R : Extra) {
    ExtraText += R.Where + ": " + R.Format + " (" + R.Level + ")\n";
  }
  EXPECT_TRUE(Missing.empty()) << "debug calls without their row in docs/debug-lines.md:\n" << MissingText;
  EXPECT_TRUE(Extra.empty()) << "rows of docs/debug-lines.md that no debug call prints:\n" << ExtraText;
}

struct SourceCase {
  const char *Shows;
  const char *Source;
  std::vector<std::pair<std::string, std::string>> Expected;  // level, format
};
void PrintTo(const SourceCase &C, std::ostream *Os) { *Os << C.Shows; }

class DebugCallReader : public ::testing::TestWithParam<SourceCase> {};

// The reader behind the document check: what it takes for a debug line, and what not.
TEST_P(DebugCallReader, FindsTheCallsAndTheirExactFormats) {
  const SourceCase &C = GetParam();
  std::vector<std::pair<std::string, std::string>> Found;
  for (const DebugLine &L : DebugCallsOf(C.Source, "t.cpp")) {
    Found.emplace_back(L.Level, L.Where.find(": ") == std::string::npos ? L.Format : "<not a literal>");
  }
  EXPECT_EQ(Found, C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugCallReader,
    ::testing::Values(
        SourceCase{"a call over several lines with blanks inside the parentheses",
                   "  DEBUG ((\n    DEBUG_INFO,\n    \"[A] %d\\n\",\n    X));",
                   {{"DEBUG_INFO", "[A] %d\\n"}}},
        SourceCase{"adjacent literals make one format",
                   "DEBUG((DEBUG_ERROR, \"[A] one \"\n       \"two %r\\n\", S));",
                   {{"DEBUG_ERROR", "[A] one two %r\\n"}}},
        SourceCase{"an escaped quote stays inside the format",
                   "DEBUG((DEBUG_INFO, \"say \\\"hi\\\"\\n\"));",
                   {{"DEBUG_INFO", "say \\\"hi\\\"\\n"}}},
        SourceCase{"a combined level keeps its expression",
                   "DEBUG((DEBUG_INFO | DEBUG_ERROR, \"x\"));",
                   {{"DEBUG_INFO|DEBUG_ERROR", "x"}}},
        SourceCase{"calls in comments and in string literals are no calls",
                   "// DEBUG((DEBUG_INFO, \"a\"));\n/* DEBUG((DEBUG_INFO, \"b\")); */\n"
                   "Print(\"DEBUG((DEBUG_INFO, \\\"c\\\"))\");",
                   {}},
        SourceCase{"the macro's definition and longer names are no calls",
                   "#define DEBUG(Expression) X\nMY_DEBUG((1, \"a\")); DEBUGX((1, \"b\"));",
                   {}},
        SourceCase{"a format that is not a literal is reported, not skipped",
                   "DEBUG((DEBUG_INFO, Format, X));",
                   {{"DEBUG_INFO", "<not a literal>"}}},
        SourceCase{"two calls on one line are two lines",
                   "DEBUG((DEBUG_INFO, \"a\")); DEBUG((DEBUG_VERBOSE, \"b\"));",
                   {{"DEBUG_INFO", "a"}, {"DEBUG_VERBOSE", "b"}}}),
    host::RowName);

TEST(DebugLinesDocument, RowsKeepTheirBlanksAndARowThatCannotBeReadIsAFault) {
  std::vector<DebugLine> Rows =
      DocumentRowsOf("| Text | Level |\n|---|---|\n| `\"    Data            : \"` | `DEBUG_INFO` | x | design |\n"
                     "| `\"broken` | DEBUG_INFO | x | y |\n");
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Format, "    Data            : ");
  EXPECT_EQ(Rows[0].Level, "DEBUG_INFO");
  EXPECT_NE(Rows[1].Where.find(": not a"), std::string::npos);
}

}  // namespace
}  // namespace host
