#!/usr/bin/env python3
"""scripts/check-format on a small repository of its own: a C++ file of any ending the code
checks know (inline and template parts, included fragments) that the root .clang-format
would change fails the check and is named; the same files formatted pass."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-format")
STYLE = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "..", ".clang-format")

UNFORMATTED = "int  f( ){return 1;}\n"
ENDINGS = (".h", ".hpp", ".hxx", ".inl", ".ipp", ".inc", ".cc", ".cpp", ".cxx")


# Ways to keep an unformatted file past the check: a style of its own for its folder, and the
# formatter turned off for a region. Each unformatted file must still fail.
AROUND = (
    ("a .clang-format of its folder", {"components/x/.clang-format": "DisableFormat: true\n"},
     UNFORMATTED),
    ("a _clang-format of its folder", {"components/x/_clang-format": "ColumnLimit: 0\n"
                                       "BasedOnStyle: LLVM\nDisableFormat: true\n"},
     UNFORMATTED),
    ("a line comment turning it off", {}, "// clang-format off\n" + UNFORMATTED),
    ("a block comment turning it off", {}, "/* clang-format off */\n" + UNFORMATTED),
)


def run(root):
    return subprocess.run([os.path.join(root, "scripts", "check-format")], cwd=root,
                          capture_output=True, text=True)


def repository(root, files):
    """A git repository at root holding the check, the root style and files (path: text)."""
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-format"))
    shutil.copy(STYLE, os.path.join(root, ".clang-format"))
    os.makedirs(os.path.join(root, "components", "x"))
    for rel, content in files.items():
        with open(os.path.join(root, rel), "w") as fh:
            fh.write(content)
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "-A"], check=True)


def main():
    failures = 0
    for ending in ENDINGS:
        with tempfile.TemporaryDirectory() as root:
            name = "components/x/part" + ending
            repository(root, {name: UNFORMATTED})
            bad = run(root)
            if bad.returncode == 0 or name not in bad.stderr:
                failures += 1
                print("FAIL: %s passed unformatted or was not named:\n%s" % (ending, bad.stderr))
            subprocess.run(["clang-format", "-i", os.path.join(root, name)], check=True)
            good = run(root)
            if good.returncode != 0:
                failures += 1
                print("FAIL: %s failed formatted:\n%s" % (ending, good.stderr))
    print("%d of %d ending(s) failed" % (failures, len(ENDINGS)))
    around = 0
    for title, extra, text in AROUND:
        with tempfile.TemporaryDirectory() as root:
            name = "components/x/part.cpp"
            repository(root, {**extra, name: text})
            bad = run(root)
            if bad.returncode == 0 or name not in bad.stderr:
                around += 1
                print("FAIL: %s: passed unformatted or was not named:\n%s" % (title, bad.stderr))
    print("%d of %d way(s) around the style failed" % (around, len(AROUND)))
    failures += around
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
