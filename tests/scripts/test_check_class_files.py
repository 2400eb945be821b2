#!/usr/bin/env python3
"""Table test of scripts/check-class-files: each case is a small tree and the (file, line,
class) places the checker must report in it; every other line is a look-alike it must pass."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-class-files")

OWN_CLASS = {
    "components/x/AFoo.h": """#pragma once
#include <functional>
namespace kv {
class TAFoo {
 public:
  TAFoo();
  ~TAFoo();
  static TAFoo Make(int n);
  bool operator==(const TAFoo&) const;
  template <typename T>
  void Put(T v);
  struct TState {
    int n = 0;
    void Touch() {}
  };
  static int count;
};
}  // namespace kv
""",
    "components/x/AFoo.cpp": """#include "AFoo.h"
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
        "platform/ini_file.cpp": "IniFile::IniFile() {}\n",
        "components/x/AFooTypes.h": """struct TAFooRecord {
  int n = 0;
  std::string name{"x"};
  std::function<void(int)> done;
  int (*callback)(int);
  int total = Sum(1, 2);
  std::array<int, Count(3)> slots{};
  enum class Kind { a, b } kind = Kind::a;
  struct { int x; } inner;
};
""",
        "service/KelvaneThing.h": "class TKelvaneThing {\n public:\n  void Run();\n};\n",
        "service/Thing.cpp": "void TKelvaneThing::Run() {}\n",
    }, []),
    ("calls, comments and strings that name a member are not definitions", {
        "components/x/ABar.cpp": """#include "AFoo.h"
// TAFoo::Make(1) builds one.
/* TAFoo::TAFoo() {}
TAFoo::~TAFoo() {} */
const char* kText = "TAFoo::Make(";
const auto kMade = TAFoo::Make(1);
static auto kLater = [] { return TAFoo::Make(2); };
namespace kv {
int Count() {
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
        "components/x/ABar.cpp": """#include "AFoo.h"
namespace kv {
void TAFoo::Extra() {}
std::vector<std::pair<int, int>>
TAFoo::Pairs() const {
  return {};
}
template <typename T>
void TAFoo::Put(T v) {}
TAFoo::~TAFoo() = default;
bool TAFoo::operator<(const TAFoo&) const { return false; }
const int TAFoo::limit = 3;
int TAFoo::TState::Peek() const { return n; }
struct TAFoo::TPrivate {
  void Run() {}
};
}  // namespace kv
""",
    }, [
        ("components/x/ABar.cpp", 3), ("components/x/ABar.cpp", 5), ("components/x/ABar.cpp", 9),
        ("components/x/ABar.cpp", 10), ("components/x/ABar.cpp", 11), ("components/x/ABar.cpp", 12),
        ("components/x/ABar.cpp", 13), ("components/x/ABar.cpp", 14),
    ]),
    ("a class with member functions in a file named after another", {
        "settings/Protocols.h": """#pragma once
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
        "settings/Protocols.cpp": """#include "Protocols.h"
namespace {
class TScheme : public QObject {
  Q_OBJECT
 public:
  explicit TScheme(QObject* parent);
};
struct TPlain {
  int n;
};
}  // namespace
void Use() {
  struct TLocal {
    void f() {}
  };
}
""",
    }, [
        ("settings/Protocols.h", 3), ("settings/Protocols.h", 7), ("settings/Protocols.h", 11),
        ("settings/Protocols.h", 20), ("settings/Protocols.cpp", 3),
    ]),
]


def load_checker():
    loader = importlib.machinery.SourceFileLoader("check_class_files", CHECKER)
    spec = importlib.util.spec_from_loader("check_class_files", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def write_tree(root, files):
    for rel, text in {**OWN_CLASS, **files}.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)


def main():
    checker = load_checker()
    failures = 0
    for title, files, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            got = sorted({(f[0], f[1]) for f in checker.check(root)})
            if got != sorted(expected):
                failures += 1
                print("FAIL: %s\n  expected %s\n  got      %s" % (title, sorted(expected), got))
            # The program's exit status and lines follow the faults found.
            run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
            lines = [l for l in run.stdout.splitlines() if l.strip()]
            want_status = 1 if expected else 0
            if run.returncode != want_status or (expected and len(lines) != len(checker.check(root))):
                failures += 1
                print("FAIL: %s: exit %d, output:\n%s%s" % (title, run.returncode, run.stdout, run.stderr))
            if expected and not all(": " in l and "not in its own files" in l for l in lines):
                failures += 1
                print("FAIL: %s: lines not of the form 'file:line: TFoo ... not in its own files'" % title)
    print("%d of %d case(s) failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
