#!/usr/bin/env python3
"""Table test of scripts/check-class-files: each case is a small tree that compiles, with its
compile commands, and the (file, line) places the checker must report in it; every other
definition is a look-alike it must pass."""
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CHECKER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-class-files")

OWN_CLASS = {
    "components/x/AFoo.h": """#pragma once
#include <utility>
#include <vector>
namespace kv {
class TAFoo {
 public:
  TAFoo();
  ~TAFoo();
  static TAFoo Make(int n);
  bool operator==(const TAFoo&) const;
  bool operator<(const TAFoo&) const;
  template <typename T>
  void Put(T v);
  void Extra();
  std::vector<std::pair<int, int>> Pairs() const;
  struct TState {
    int n = 0;
    void Touch() {}
    int Peek() const;
  };
  struct TPrivate;
  static int count;
  static const int limit;
};
}  // namespace kv
""",
    "components/x/AFoo.cpp": """#include "components/x/AFoo.h"
namespace kv {
struct TAFoo::TPrivate {
  void Run() {}
};
int TAFoo::count = 0;
TAFoo::TAFoo() {}
TAFoo::~TAFoo() {}
TAFoo TAFoo::Make(int n) { return TAFoo(); }
bool TAFoo::operator==(const TAFoo&) const { return true; }
}  // namespace kv
""",
}


def lambda_of(total, indent="  "):
    """A lambda of total lines, from its opening line to its closing brace."""
    return ("[] {\n" + indent + "  int n = 0;\n" + (indent + "  n += 1;\n") * (total - 4) +
            indent + "  return n;\n" + indent + "}")


def function_of(head, total):
    """A function of total lines: head and its opening brace, its body, its closing brace."""
    return head + " {\n  int n = 0;\n" + "  n += 1;\n" * (total - 4) + "  return n;\n}\n"


def line_of(text, marker, nth=1):
    """The line (from 1) of the nth line of text that holds marker."""
    found = [i + 1 for i, l in enumerate(text.splitlines()) if marker in l]
    return found[nth - 1]


# Lambdas where no function holds them, each 101 lines beside a 100-line look-alike.
LAMBDAS = ("#pragma once\n#include <functional>\n#include <utility>\n"
           "inline const auto kPair = std::pair{[] { return 0; },\n"
           "                                    " + lambda_of(101, "    ") + "};  // second\n"
           "inline const auto kFine = " + lambda_of(100) + ";\n"
           "struct TALambdas {\n"
           "  std::function<int()> held = " + lambda_of(101, "  ") + ";  // member\n"
           "  std::function<int()> fine = " + lambda_of(100, "  ") + ";\n"
           "  int Call(std::function<int()> f = " + lambda_of(101, "  ") + ");  // argument\n"
           "};\n"
           "template <typename T>\n"
           "inline const auto kTemplate = " + lambda_of(101) + ";\n")

# A body written in a file of its own: 3 lines of the function and 98 of the fragment.
INCLUDED = {
    "components/x/AIncluded.h": "#pragma once\nclass TAIncluded {\n public:\n  int Run();\n"
                                "  int Short();\n};\n",
    "components/x/AIncluded.cpp": "#include \"components/x/AIncluded.h\"\n"
                                  "int TAIncluded::Run() {\n#include \"components/x/run.inc\"\n}\n"
                                  "int TAIncluded::Short() {\n#include \"components/x/short.inc\"\n}\n",
    "components/x/run.inc": "int n = 0;\n" + "n += 1;\n" * 96 + "return n;\n",
    "components/x/short.inc": "int n = 0;\n" + "n += 1;\n" * 95 + "return n;\n",
}

# What only the shipped builds compile, and what none does.
SHIPPED = ("#include \"components/x/AFoo.h\"\n#include \"components/x/guarded.h\"\n"
           "#include \"components/x/guarded.h\"\n"
           "#ifdef NDEBUG\nvoid kv::TAFoo::Extra() {}  // release member\n" +
           function_of("int LongInRelease()", 101) +
           "#else\n" + function_of("int ShortInTests()", 100) + "#endif\n"
           "#ifndef NDEBUG\nint OnlyInTests() { return 1; }\n#endif\n"
           "#if 0\nint Never() { return 2; }  // never\n#endif\n"
           "#ifdef KV_SOMEDAY\nint Someday() { return 3; }  // someday\n#endif\n")
GUARDED = "// Guarded the old way, and read twice.\n#ifndef GUARDED_H\n#define GUARDED_H\n" \
          "inline int Guarded() { return 4; }\n#endif\n"

# A body written by two macros of the tree, each short enough on its own; the function that
# expands them is 2 + 59 + 59 lines.
MACROS = ("#define KV_FIRST_HALF \\\n" + "  n += 1;   \\\n" * 59 + "  n += 1;\n"
          "#define KV_SECOND_HALF \\\n" + "  n += 2;   \\\n" * 59 + "  n += 2;\n"
          "int Halves() {\n  int n = 0;\n  KV_FIRST_HALF\n  KV_SECOND_HALF\n  return n;\n}\n"
          "int Half() {\n  int n = 0;\n  KV_FIRST_HALF\n  return n;\n}\n")

# A function and a lambda written in a macro's argument, 101 lines each, beside 100-line
# look-alikes: every token of an argument is expanded at the macro's name, one line.
WRAPPED = ("#define KV_WRAP(x) x\n"
           "KV_WRAP(" + function_of("int Wrapped()", 101) + ")\n"
           "KV_WRAP(" + function_of("int Fits()", 100) + ")\n"
           "inline const auto kWrapped = KV_WRAP(" + lambda_of(101) + ");\n"
           "inline const auto kFits = KV_WRAP(" + lambda_of(100) + ");\n")

# Warnings turned off where a warning stops every build.
SILENCED = {
    "CMakeLists.txt": "add_compile_options(-Wall -Wextra)\n"
                      "# -Wno-unused in a comment is no option\n"
                      "target_compile_options(kv_x PRIVATE -Wno-unused-variable)\n"
                      "set_source_files_properties(a.cpp PROPERTIES COMPILE_OPTIONS -w)\n"
                      "target_include_directories(kv_x SYSTEM PRIVATE ${CMAKE_SOURCE_DIR})\n"
                      "add_compile_options(-Wall -Wextra -Wno-unused-parameter)\n",
    "components/x/ASilenced.cpp": "#pragma GCC diagnostic ignored \"-Wshadow\"\n"
                                  "// GCC 12 reports the copy below falsely: it does not overlap.\n"
                                  "#pragma GCC diagnostic ignored \"-Wrestrict\"\n",
    "tests/test_silenced.cpp": "#pragma clang diagnostic ignored \"-Wunused\"\n",
}

# Warnings silenced in other spellings: in a list, a generator expression, a call laid over
# lines, a flag that takes -Werror back, the Makefile that configures every build; in a source,
# _Pragma, a pragma that makes the warning a mere warning, a system header, a spliced line, an
# empty comment for a reason. The look-alikes below each pass.
SPELLINGS = {
    "components/CMakeLists.txt": "target_compile_options(kv_x PRIVATE \"-Wall;-Wno-shadow\")\n"
                                 "target_compile_options(kv_x PRIVATE $<$<CONFIG:Release>:-w>)\n"
                                 "target_include_directories(kv_x\n"
                                 "  SYSTEM PRIVATE ${CMAKE_SOURCE_DIR})\n"
                                 "target_compile_options(kv_x PRIVATE --no-warnings)\n"
                                 "target_compile_options(kv_x PRIVATE -isystem ${CMAKE_SOURCE_DIR})\n"
                                 "string(REPLACE \"-Werror\" \"\" CMAKE_CXX_FLAGS \"${CMAKE_CXX_FLAGS}\")\n"
                                 "set_target_properties(kv_x PROPERTIES SYSTEM ON)\n"
                                 "add_subdirectory(y SYSTEM)\n"
                                 "target_compile_options(kv_x PRIVATE \"-Wall;-Wextra\" -Wshadow)\n"
                                 "get_property(t DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)\n",
    "Makefile": "test-build:\n\tcmake -B build \"-DCMAKE_CXX_FLAGS=-w\"\n"
                "build:\n\tcmake -B build -DCMAKE_BUILD_TYPE=Release\n",
    "components/x/ASpelled.cpp": "_Pragma(\"GCC diagnostic ignored \\\"-Wshadow\\\"\")\n"
                                 "#pragma GCC diagnostic warning \"-Wshadow\"\n"
                                 "#pragma GCC system_header\n"
                                 "# 1 \"other.cpp\" 3\n"
                                 "#pragma GCC diagnostic \\\n  ignored \"-Wshadow\"\n"
                                 "//\n#pragma clang diagnostic ignored \"-Wshadow\"\n"
                                 "// GCC 12 reports the copy below falsely: it does not overlap.\n"
                                 "_Pragma(\"GCC diagnostic ignored \\\"-Wrestrict\\\"\")\n"
                                 "#pragma GCC diagnostic push\n#pragma GCC diagnostic pop\n",
}

# Results thrown away by hand, past [[nodiscard]] and -Werror: each needs its reason above.
DROPPED = ("#include <unistd.h>\n#include <tuple>\n[[nodiscard]] int Send() { return 0; }\n"
           "void Drops(int fd) {\n"
           "  (void)Send();  // bare\n"
           "  static_cast<void>(Send());  // static\n"
           "  std::ignore = Send();  // ignore\n"
           "  (void)!write(fd, \"x\", 1);  // negated\n"
           "  if (fd > 0)\n    (void)Send();  // under an if\n"
           "  if (fd > 2) (void)Send();  // one line\n"
           "  //\n  (void)Send();  // empty reason\n"
           "  // A wake-up fails only where one is already waiting.\n  (void)!write(fd, \"x\", 1);\n"
           "  // The peer closed: no one is left to tell.\n  if (fd > 1)\n    (void)Send();\n"
           "  int unused = 0;\n  (void)unused;\n"
           "  // (void)Send() in a comment is no call.\n"
           "}\n")

# The layers and the folders' cycles.
LAYERED = {
    "platform/P.h": "#pragma once\ninline int P() { return 0; }\n",
    "settings/S.h": "#pragma once\n#include \"platform/P.h\"\ninline int S() { return P(); }\n",
    "settings/S.cpp": "#include \"settings/S.h\"\n",
    "components/x/AUp.cpp": "#include \"platform/P.h\"\n#include \"settings/S.h\"\n",
    "components/x/detail/Inner.h": "#pragma once\ninline int Inner() { return 1; }\n",
    "components/x/AOwn.cpp": "#include \"components/x/detail/Inner.h\"\n",
    "service/sync/Sync.cpp": "#include \"settings/S.h\"\n#include \"components/x/detail/Inner.h\"\n",
    "service/Svc.cpp": "#include \"panel/c/C.h\"\n",
    "panel/a/A.h": "#pragma once\ninline int A() { return 2; }\n",
    "panel/a/A.cpp": "#include \"panel/a/A.h\"\n#include \"panel/b/B.h\"\n",
    "panel/b/B.h": "#pragma once\ninline int B() { return 3; }\n",
    "panel/b/B.cpp": "#include \"panel/b/B.h\"\n#include \"panel/a/A.h\"\n",
    # A family and its detail/ folder are one: no cycle.
    "panel/c/C.h": "#pragma once\ninline int C() { return 4; }\n",
    "panel/c/detail/D.h": "#pragma once\n#include \"panel/c/C.h\"\n",
    "panel/c/C.cpp": "#include \"panel/c/C.h\"\n#include \"panel/c/detail/D.h\"\n",
    "panel/Program.cpp": "#include \"panel/a/A.h\"\n#include \"panel/c/C.h\"\n",
}

CASES = [
    ("a class in its own files, a snake-case platform file, plain records anywhere", {
        "platform/ini_file.h": "class IniFile {\n public:\n  IniFile();\n};\n",
        "platform/ini_file.cpp": "#include \"platform/ini_file.h\"\nIniFile::IniFile() {}\n",
        "components/x/AFooTypes.h": """#pragma once
#include <array>
#include <functional>
#include <string>
constexpr int Count(int n) { return n; }
struct TAFooRecord {
  int n = 0;
  std::string name{"x"};
  std::function<void(int)> done;
  int (*callback)(int);
  std::array<int, Count(3)> slots{};
  enum class Kind { a, b } kind = Kind::a;
  struct {
    int x;
  } inner;
};
""",
        "components/x/AFooTypes.cpp": """#include "components/x/AFooTypes.h"
#include "components/x/AFoo.h"
int Use() {
  struct TLocal {
    int f() { return 1; }
  };
  return TLocal().f() + TAFooRecord().n;
}
""",
        "service/KelvaneThing.h": "class TKelvaneThing {\n public:\n  void Run();\n};\n",
        "service/KelvaneThing.cpp": "#include \"service/KelvaneThing.h\"\nvoid TKelvaneThing::Run() {}\n",
        "service/sync/ClientThread.h": "class TKelvaneClientThread {\n public:\n  void Run();\n};\n",
        "service/sync/ClientThread.cpp":
            "#include \"service/sync/ClientThread.h\"\nvoid TKelvaneClientThread::Run() {}\n",
    }, []),
    ("calls, comments and strings that name a member are not definitions", {
        "components/x/ABar.cpp": """#include "components/x/AFoo.h"
// TAFoo::Make(1) builds one.
/* TAFoo::TAFoo() {}
TAFoo::~TAFoo() {} */
const char* kText = "TAFoo::Make(";
const auto kMade = kv::TAFoo::Make(1);
static auto kLater = [] { return kv::TAFoo::Make(2); };
namespace kv {
bool Count() {
  return TAFoo::Make(3) == TAFoo::Make(4);
}
void Twice() {
  TAFoo::Make(5);
  TAFoo::count = 2;
}
}  // namespace kv
""",
    }, []),
    ("members defined in a file named after another class", {
        "components/x/ABar.cpp": """#include "components/x/AFoo.h"
namespace kv {
void TAFoo::Extra() {}
std::vector<std::pair<int, int>>
TAFoo::Pairs() const {
  return {};
}
template <typename T>
void TAFoo::Put(T v) {}
bool TAFoo::operator<(const TAFoo&) const { return false; }
const int TAFoo::limit = 3;
int TAFoo::TState::Peek() const { return n; }
}  // namespace kv
""",
    }, [
        ("components/x/ABar.cpp", 3), ("components/x/ABar.cpp", 5), ("components/x/ABar.cpp", 9),
        ("components/x/ABar.cpp", 10), ("components/x/ABar.cpp", 11),
        ("components/x/ABar.cpp", 12),
    ]),
    ("one stem, an alias, a macro, one name in two namespaces: the class is a fact", {
        # A member of the service's client thread among the socket component's.
        "components/socket/AClientThread.h": "class TAClientThread {\n public:\n  void Run();\n};\n",
        "components/socket/AClientThread.cpp": """#include "components/socket/AClientThread.h"
#include "service/sync/ClientThread.h"
void TAClientThread::Run() {}
void TKelvaneClientThread::Stop() {}
""",
        "service/sync/ClientThread.h":
            "class TKelvaneClientThread {\n public:\n  void Run();\n  void Stop();\n};\n",
        "service/sync/ClientThread.cpp":
            "#include \"service/sync/ClientThread.h\"\nvoid TKelvaneClientThread::Run() {}\n",
        # Through an alias, and through a macro, in another file.
        "panel/KelvanePanel.h": """#pragma once
class TKelvanePanel {
 public:
  void Show();
  void Member();
  void Hide();
};
""",
        "panel/KelvanePanel.cpp": "#include \"panel/KelvanePanel.h\"\nvoid TKelvanePanel::Show() {}\n",
        "panel/PanelExtras.cpp": """#include "panel/KelvanePanel.h"
using PanelWindow = TKelvanePanel;
void PanelWindow::Member() {}
#define KV_DEFINE(cls, name) \\
  void cls::name() {}
KV_DEFINE(TKelvanePanel, Hide)
""",
        # Two classes named Service; a member of one in the other's file.
        "platform/scm/service.h": "namespace scm {\nclass Service {\n public:\n  bool start();\n};\n}\n",
        "platform/scm/service.cpp": """#include "platform/scm/service.h"
#include "platform/service/service.h"
bool scm::Service::start() { return true; }
void framework::Service::run() {}
""",
        "platform/service/service.h":
            "namespace framework {\nclass Service {\n public:\n  void run();\n};\n}\n",
    }, [
        # The component reading the service's header is a fault of its own (a layer up).
        ("components/socket/AClientThread.cpp", 2), ("components/socket/AClientThread.cpp", 4),
        ("panel/PanelExtras.cpp", 3), ("panel/PanelExtras.cpp", 6), ("platform/scm/service.cpp", 4),
    ]),
    ("a function over 100 lines, in a namespace or a class body, lambdas counted with it", {
        # Inline is 101 lines, Out 100, Free 101 with its lambda.
        "components/x/ALong.h": "class TALong {\n public:\n  int Inline() {\n    int n = 0;\n" +
            "    n += 1;\n" * 97 + "    return n;\n  }\n  int Out();\n};\n",
        "components/x/ALong.cpp": "#include \"components/x/ALong.h\"\nint TALong::Out() {\n" +
            "  int n = 0;\n" + "  n += 1;\n" * 96 + "  return n;\n}\nint Free() {\n" +
            "  auto f = [] {\n    int n = 0;\n" + "    n += 1;\n" * 94 + "    return n;\n  };\n" +
            "  return f();\n}\n",
    }, [("components/x/ALong.h", 3), ("components/x/ALong.cpp", 102)], 100),
    ("long code where a function's lines are not the function's: a lambda held by a variable, "
     "a hidden friend, a body written by a macro", {
        # Each is 101 lines; the 100-line ones beside them pass.
        "components/x/AHeld.h": "#pragma once\n#include <functional>\nclass TAHeld {\n public:\n" +
            "  friend int Hidden(TAHeld) {\n    int n = 0;\n" + "    n += 1;\n" * 97 +
            "    return n;\n  }\n  friend int Short(TAHeld) {\n    int n = 0;\n" +
            "    n += 1;\n" * 96 + "    return n;\n  }\n  static std::function<int()> fn;\n};\n",
        "components/x/AHeld.cpp": "#include \"components/x/AHeld.h\"\n" +
            "std::function<int()> TAHeld::fn = [] {\n  int n = 0;\n" + "  n += 1;\n" * 97 +
            "  return n;\n};\nconst auto kAlso = [] {\n  int n = 0;\n" + "  n += 1;\n" * 96 +
            "  return n;\n};\n#define KV_BODY \\\n  {                \\\n    int n = 0;    \\\n" +
            "    n += 1;       \\\n" * 96 + "    return n;         \\\n  }\nint Made() KV_BODY\n",
    }, [("components/x/AHeld.h", 5), ("components/x/AHeld.cpp", 2),
        # The macro, and the function it is the body of.
        ("components/x/AHeld.cpp", 203), ("components/x/AHeld.cpp", 304)], 100),
    ("a union with member functions, and files no unit of the build reads", {
        "components/x/AUnion.h": "#pragma once\nunion TOther {\n  int a;\n  float b;\n" +
            "  int Get() const { return a; }\n};\nunion TRaw {\n  int a;\n  float b;\n};\n",
        "components/x/AUnion.cpp": "#include \"components/x/AUnion.h\"\n",
        # Neither included nor built: whatever they hold, the check would not see it.
        "components/x/AUnused.h": "class TNotMine {\n public:\n  void Run() {}\n};\n",
        "components/x/AUnbuilt.c": "int unbuilt(void) { return 0; }\n",
        # Whatever its ending: inline parts, template bodies, included fragments.
        "components/x/AUnread.inl": "inline int Unread() { return 0; }\n",
        "components/x/AUnread.ipp": "inline int Unread2() { return 0; }\n",
        "components/x/AUnread.hxx": "class TUnread {\n public:\n  void Run() {}\n};\n",
        "components/x/unread_body.inc": "return 0;\n",
    }, [("components/x/AUnion.h", 2), ("components/x/AUnused.h", 1),
        ("components/x/AUnbuilt.c", 1), ("components/x/AUnread.inl", 1),
        ("components/x/AUnread.ipp", 1), ("components/x/AUnread.hxx", 1),
        ("components/x/unread_body.inc", 1)]),
    ("a file clang cannot read fails the check, though the build's compiler takes it", {
        # A structured binding captured by name: GCC 12 accepts it, libclang 14 does not.
        "components/x/ACapture.cpp": """#include <initializer_list>
#include <tuple>
int Sum() {
  int n = 0;
  for (auto [a, b] : {std::tuple{1, 2}}) {
    auto add = [a, b] { return a + b; };
    n += add();
  }
  return n;
}
""",
    }, [("components/x/ACapture.cpp", 6)], 100),
    ("a class with member functions in a file named after another", {
        "settings/Base.h": """#pragma once
template <typename T, int N>
struct TBase {
  TBase(T) {}
};
""",
        "settings/Protocols.h": """#pragma once
#include <stdexcept>
#include "settings/Base.h"
namespace kv {
struct TKelvaneProtocol {
  int port = 0;
  bool operator==(const TKelvaneProtocol&) const = default;
};
class TKelvaneChoice final : public TBase<int, 2> {
 public:
  using TBase::TBase;
};
class EFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
struct TRecordOnly {
  int a;
 public:
  int b = 0;
};
class TWithMethod {
  int Width() const { return 1; }
};
}  // namespace kv
""",
        "settings/Protocols.cpp": """#include "settings/Protocols.h"
namespace {
class TScheme {
 public:
  explicit TScheme(int n);
};
struct TPlain {
  int n;
};
}  // namespace
""",
        # The component letter belongs to the name: not the service's thread's file.
        "service/sync/ClientThread.h": "class TAClientThread {\n public:\n  void Run();\n};\n",
        "service/sync/ClientThread.cpp": "#include \"service/sync/ClientThread.h\"\n",
    }, [
        ("settings/Protocols.h", 5), ("settings/Protocols.h", 9), ("settings/Protocols.h", 13),
        ("settings/Protocols.h", 22), ("settings/Protocols.cpp", 3),
        ("service/sync/ClientThread.h", 1),
    ]),
    ("a lambda wherever it stands: the second of two in one variable, a default member "
     "initializer, a default argument, a variable template", {
        "components/x/ALambdas.h": LAMBDAS,
        "components/x/ALambdas.cpp": "#include \"components/x/ALambdas.h\"\n",
    }, [("components/x/ALambdas.h", line_of(LAMBDAS, "[] {", 2)),
        ("components/x/ALambdas.h", line_of(LAMBDAS, "std::function<int()> held")),
        ("components/x/ALambdas.h", line_of(LAMBDAS, "int Call(")),
        ("components/x/ALambdas.h", line_of(LAMBDAS, "kTemplate"))], 100),
    ("a body #included from a fragment counts with the function that includes it",
     INCLUDED, [("components/x/AIncluded.cpp", 2)], 100),
    ("code only the shipped builds compile is read as they compile it; code none compiles "
     "fails", {
        "components/x/AShipped.cpp": SHIPPED,
        "components/x/guarded.h": GUARDED,
    }, [("components/x/AShipped.cpp", line_of(SHIPPED, "release member")),
        ("components/x/AShipped.cpp", line_of(SHIPPED, "LongInRelease")),
        ("components/x/AShipped.cpp", line_of(SHIPPED, "never")),
        ("components/x/AShipped.cpp", line_of(SHIPPED, "someday"))], 100),
    ("a body written by macros counts them with the function that expands them", {
        "components/x/AMacros.cpp": MACROS,
    }, [("components/x/AMacros.cpp", line_of(MACROS, "int Halves()"))], 100),
    ("a function or a lambda written in a macro's argument is as long as its lines", {
        "components/x/AWrapped.cpp": WRAPPED,
    }, [("components/x/AWrapped.cpp", line_of(WRAPPED, "int Wrapped()")),
        ("components/x/AWrapped.cpp", line_of(WRAPPED, "kWrapped"))], 100),
    ("warnings turned off for whole files, or silenced without a reason, tests included",
     SILENCED, [("CMakeLists.txt", 3), ("CMakeLists.txt", 4), ("CMakeLists.txt", 5),
                ("CMakeLists.txt", 6), ("components/x/ASilenced.cpp", 1),
                ("tests/test_silenced.cpp", 1)]),
    ("warnings silenced in other spellings: a list, a generator expression, a call over lines, "
     "-Werror taken back, the Makefile, _Pragma, a system header, a spliced pragma",
     SPELLINGS, [("components/CMakeLists.txt", n) for n in (1, 2, 3, 5, 6, 7, 8, 9)] +
     [("Makefile", 2)] + [("components/x/ASpelled.cpp", n) for n in (1, 2, 3, 4, 5, 8)]),
    ("C++ under a name the checks do not know: a body in a .txt, .CPP, .C, .mpp", {
        "components/x/AOdd.cpp": "int Odd() {\n#include \"components/x/odd_body.txt\"\n}\n",
        "components/x/odd_body.txt": "return 0;\n",
        "components/x/AUpper.CPP": "int Upper() { return 0; }\n",
        "components/x/AUpper2.C": "int Upper2() { return 0; }\n",
        "components/x/AModule.mpp": "int Module() { return 0; }\n",
        # Not C++, and read by no unit: not the check's business.
        "components/x/notes.txt": "What the family is for.\n",
    }, [("components/x/odd_body.txt", 1), ("components/x/AUpper.CPP", 1),
        ("components/x/AUpper2.C", 1), ("components/x/AModule.mpp", 1)]),
    ("a header forced in by the command line is an include like another", {
        "settings/S.h": "#pragma once\ninline int S() { return 0; }\n",
        "settings/S.cpp": "#include \"settings/S.h\"\n",
        "components/x/AForced.cpp": "int Forced() { return S(); }\n",
    }, [("components/x/AForced.cpp", 1)]),
    ("a class whose functions are friends defined in it is a class with functions", {
        "components/x/AFriends.h": "#pragma once\nstruct TFriendly {\n  int n;\n"
            "  friend int Twice(TFriendly f) { return 2 * f.n; }\n};\n"
            "struct TDeclaresOnly {\n  int n;\n  friend int Twice(TDeclaresOnly f);\n};\n",
        "components/x/AFriends.cpp": "#include \"components/x/AFriends.h\"\n",
    }, [("components/x/AFriends.h", 2)]),
    ("the product includes no test's or benchmark's file", {
        "tests/harness/Fixture.h": "#pragma once\ninline int Fixture() { return 0; }\n",
        "bench/Load.h": "#pragma once\ninline int Load() { return 0; }\n",
        "components/x/AStands.cpp": "#include \"tests/harness/Fixture.h\"\n"
                                    "#include \"bench/Load.h\"\n",
    }, [("components/x/AStands.cpp", 1), ("components/x/AStands.cpp", 2)]),
    ("an unnamed class with functions goes by its typedef's name, or has no files", {
        "components/x/AUnnamed.cpp": "typedef struct {\n  int Get() { return 1; }\n} TByTypedef;\n"
                                     "struct {\n  int Get() { return 2; }\n} kSingleton;\n"
                                     "typedef struct {\n  int n;\n} TPlainByTypedef;\n",
        "components/x/Unnamed.h": "#pragma once\ntypedef struct {\n  int Get() { return 1; }\n} TUnnamed;\n",
        "components/x/Unnamed.cpp": "#include \"components/x/Unnamed.h\"\n",
    }, [("components/x/AUnnamed.cpp", 1), ("components/x/AUnnamed.cpp", 4)]),
    ("a result thrown away by hand says why", {"components/x/ADrops.cpp": DROPPED},
     [("components/x/ADrops.cpp", line_of(DROPPED, m))
      for m in ("// bare", "// static", "// ignore", "// negated", "// under an if",
                "// empty reason", "// one line")]),
    ("a lambda in a declaration's noexcept, where clang shows no code", {
        "components/x/ANoexcept.h": "#pragma once\nvoid Long() noexcept(" + lambda_of(101) +
                                    "() > 0);\nvoid Fits() noexcept(" + lambda_of(100) +
                                    "() > 0);\n",
        "components/x/ANoexcept.cpp": "#include \"components/x/ANoexcept.h\"\n",
    }, [("components/x/ANoexcept.h", 2)], 100),
    ("a new folder is checked the day it is made, and must be given its layer", {
        "tools2/Extra.cpp": "#include \"components/x/AFoo.h\"\nvoid kv::TAFoo::Extra() {}\n",
    }, [("tools2/Extra.cpp", 1), ("tools2/Extra.cpp", 2)]),
    ("a source file longer than the limit", {
        "components/x/ALong.h": "#pragma once\n" + "".join(
            "inline constexpr int kLong%d = %d;\n" % (i, i) for i in range(1000)),
        "components/x/AFits.h": "#pragma once\n" + "".join(
            "inline constexpr int kFits%d = %d;\n" % (i, i) for i in range(999)),
        "components/x/ALong.cpp": "#include \"components/x/ALong.h\"\n"
                                  "#include \"components/x/AFits.h\"\n",
    }, [("components/x/ALong.h", 1)], 0, 1000),
    ("includes up a layer, between the programs, into another family's detail/, and a cycle "
     "of folders", LAYERED, [
        ("components/x/AUp.cpp", 2), ("service/sync/Sync.cpp", 2), ("service/Svc.cpp", 1),
        ("panel/a/A.cpp", 2), ("panel/b/B.cpp", 2)]),
]


def load_checker():
    loader = importlib.machinery.SourceFileLoader("check_class_files", CHECKER)
    spec = importlib.util.spec_from_loader("check_class_files", loader)
    module = importlib.util.module_from_spec(spec)
    # Its workers find it by name.
    sys.modules["check_class_files"] = module
    loader.exec_module(module)
    return module


# Options a build gives one source beside the common ones ({root} is the tree).
EXTRA_OPTIONS = {"components/x/AForced.cpp": "-include {root}/settings/S.h"}


def write_tree(root, files):
    """The files, and the compile commands a build of them would write."""
    sources = []
    for rel, text in {**OWN_CLASS, **files}.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)
        if rel.endswith(".cpp"):
            sources.append(path)
    build = os.path.join(root, "build")
    os.makedirs(build)
    commands = [{"directory": build, "file": src,
                 "command": "/usr/bin/c++ -std=gnu++20 -I%s -Wall %s -o %s.o -c %s" % (
                     root, EXTRA_OPTIONS.get(os.path.relpath(src, root), "").format(root=root),
                     os.path.basename(src), src)} for src in sources]
    with open(os.path.join(build, "compile_commands.json"), "w") as fh:
        json.dump(commands, fh)
    return build


KINDS = ("not in its own files", "lines long", "does not compile for the check",
         "is read by no unit of the build", "no configuration the check reads",
         "a folder in no layer", "a layer", "detail/ folder", "(a cycle)", "a warning",
         "an ending the checks do not know", "drops a result")


def run_case(checker, case):
    """The lines that say how one case failed; none when it passed."""
    title, files, expected, *limits = case
    max_lines = limits[0] if limits else 0
    max_file_lines = limits[1] if len(limits) > 1 else 0
    out = []
    with tempfile.TemporaryDirectory() as root:
        build = write_tree(root, files)
        found = checker.check(root, build, max_lines, max_file_lines)
        got = sorted({(f[0], f[1]) for f in found})
        if got != sorted(expected):
            out.append("FAIL: %s\n  expected %s\n  got      %s" % (title, sorted(expected), got))
            out += ["    %s:%d: %s %s" % f for f in found]
        # The program's exit status and lines follow the faults found.
        lengths = ["--max-lines", str(max_lines)] if max_lines else []
        lengths += ["--max-file-lines", str(max_file_lines)]
        run = subprocess.run([sys.executable, CHECKER, "--build", build] + lengths + [root],
                             capture_output=True, text=True)
        lines = [l for l in run.stdout.splitlines() if l.strip()]
        want_status = 1 if expected else 0
        if run.returncode != want_status or (expected and len(lines) != len(found)):
            out.append("FAIL: %s: exit %d, output:\n%s%s" % (title, run.returncode, run.stdout,
                                                              run.stderr))
        if expected and not all(": " in l and any(k in l for k in KINDS) for l in lines):
            out.append("FAIL: %s: lines not of the form 'file:line: what breaks which rule'"
                       % title)
    return out


def main():
    checker = load_checker()
    # A few cases at once: each is mostly waiting for its few units' parses.
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda case: run_case(checker, case), CASES))
    failures = 0
    for lines in results:
        if lines:
            failures += 1
            print("\n".join(lines))
    print("%d of %d case(s) failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
