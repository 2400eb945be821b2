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


def run(root):
    return subprocess.run([os.path.join(root, "scripts", "check-format")], cwd=root,
                          capture_output=True, text=True)


def main():
    failures = 0
    for ending in ENDINGS:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "scripts"))
            shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-format"))
            shutil.copy(STYLE, os.path.join(root, ".clang-format"))
            name = "components/x/part" + ending
            os.makedirs(os.path.join(root, "components", "x"))
            with open(os.path.join(root, name), "w") as fh:
                fh.write(UNFORMATTED)
            subprocess.run(["git", "init", "-q", root], check=True)
            subprocess.run(["git", "-C", root, "add", "-A"], check=True)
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
