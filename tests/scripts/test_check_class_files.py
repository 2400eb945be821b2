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
        ("components/socket/AClientThread.cpp", 4), ("panel/PanelExtras.cpp", 3),
        ("panel/PanelExtras.cpp", 6), ("platform/scm/service.cpp", 4),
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
        ("components/x/AHeld.cpp", 203)], 100),
    ("a union with member functions, and files no unit of the build reads", {
        "components/x/AUnion.h": "#pragma once\nunion TOther {\n  int a;\n  float b;\n" +
            "  int Get() const { return a; }\n};\nunion TRaw {\n  int a;\n  float b;\n};\n",
        "components/x/AUnion.cpp": "#include \"components/x/AUnion.h\"\n",
        # Neither included nor built: whatever they hold, the check would not see it.
        "components/x/AUnused.h": "class TNotMine {\n public:\n  void Run() {}\n};\n",
        "components/x/AUnbuilt.c": "int unbuilt(void) { return 0; }\n",
    }, [("components/x/AUnion.h", 2), ("components/x/AUnused.h", 1),
        ("components/x/AUnbuilt.c", 1)]),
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
]


def load_checker():
    loader = importlib.machinery.SourceFileLoader("check_class_files", CHECKER)
    spec = importlib.util.spec_from_loader("check_class_files", loader)
    module = importlib.util.module_from_spec(spec)
    # Its workers find it by name.
    sys.modules["check_class_files"] = module
    loader.exec_module(module)
    return module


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
                 "command": "/usr/bin/c++ -std=gnu++20 -I%s -Wall -o %s.o -c %s" % (
                     root, os.path.basename(src), src)} for src in sources]
    with open(os.path.join(build, "compile_commands.json"), "w") as fh:
        json.dump(commands, fh)
    return build


def main():
    checker = load_checker()
    failures = 0
    for title, files, expected, *limit in CASES:
        max_lines = limit[0] if limit else 0
        with tempfile.TemporaryDirectory() as root:
            build = write_tree(root, files)
            found = checker.check(root, build, max_lines)
            got = sorted({(f[0], f[1]) for f in found})
            if got != sorted(expected):
                failures += 1
                print("FAIL: %s\n  expected %s\n  got      %s" % (title, sorted(expected), got))
                for f in found:
                    print("    %s:%d: %s %s" % f)
            # The program's exit status and lines follow the faults found.
            lengths = ["--max-lines", str(max_lines)] if max_lines else []
            run = subprocess.run([sys.executable, CHECKER, "--build", build] + lengths + [root],
                                 capture_output=True, text=True)
            lines = [l for l in run.stdout.splitlines() if l.strip()]
            want_status = 1 if expected else 0
            if run.returncode != want_status or (expected and len(lines) != len(found)):
                failures += 1
                print("FAIL: %s: exit %d, output:\n%s%s" % (title, run.returncode, run.stdout, run.stderr))
            kinds = ("not in its own files", "lines long", "does not compile for the check",
                     "is read by no unit of the build")
            if expected and not all(": " in l and any(k in l for k in kinds) for l in lines):
                failures += 1
                print("FAIL: %s: lines not of the form 'file:line: TFoo ... not in its own files',"
                      " 'file:line: F is N lines long' or 'file:line: does not compile for the"
                      " check: ...'" % title)
    print("%d of %d case(s) failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
