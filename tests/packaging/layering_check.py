# SPDX-License-Identifier: MIT
"""The folders of the tree include one another in one order: common/ at the
bottom, driver/, trace/ and system/ (the process layer) on it (not on each
other), tool/ and explore/ on trace/ and system/ (not on each other). Inside
explore/, its two programs stand on what they share and the explorer on the
engine: explore/engine/ and explore/common/ at the bottom, explore/explorer/
on both, explore/front_end/ on explore/common/ alone. A file includes its own
folder, the folders inside it and the folders below it, and none other; the
program's main, test-pellmar.cpp at the root, stands where driver/ does. No
include goes by a relative path (a ".." or "." anywhere in it), which the
include path could not guard.
This is the order the CMake targets give, written where a reader sees it and
a file that breaks it is named with the include it breaks it by.

    tests/packaging/layering_check.py SOURCE_DIR

Exit status: 0 when every include keeps the order, 1 when one does not
(each named on standard error as FILE:LINE: the include and what the
folder may include), 2 when the tree cannot be read as one."""
import re
import sys
from pathlib import Path

# Each folder and the folders below it that it may include besides itself.
# tool/ does not stand on driver/: what the tool shares with the program is
# in common/. explore/ draws its pictures with the library's SVG text and
# reads the six numbers, and has a monitor of its own to drive, not the
# program's helpers. What both tools do to the system (children, signals,
# temporaries, outputs) is system/'s, below both. The engine beneath the
# explorer includes only the monitor's header; the front end builds and runs
# the explorer and knows nothing of its engine.
BELOW = {
    "common": (),
    "driver": ("common",),
    "trace": ("common",),
    "system": ("common",),
    "tool": ("system", "trace", "common"),
    "explore": ("system", "trace", "common"),
    "explore/engine": (),
    "explore/common": ("system", "common"),
    "explore/explorer": ("explore/engine", "explore/common", "system", "trace", "common"),
    "explore/front_end": ("explore/common", "system", "common"),
}
# The folders every tree has; the ones inside them are checked where they are.
TOP = [folder for folder in BELOW if "/" not in folder]
ORDER = ("common/ < driver/, trace/, system/ < tool/, explore/; "
         "explore/engine/, explore/common/ < explore/explorer/; explore/common/ < explore/front_end/")
# Files outside the folders that stand where a folder does.
STANDS_AS = {"test-pellmar.cpp": "driver"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


class TreeError(Exception):
    """The tree is not one this check can be run on."""


def folder_of(path):
    """The innermost folder of BELOW that `path` (a file's, or an include's) lies in, or None."""
    parts = path.split("/")[:-1]
    for length in range(len(parts), 0, -1):
        folder = "/".join(parts[:length])
        if folder in BELOW:
            return folder
    return None


def may_include(folder):
    return (folder,) + BELOW[folder]


def spelled(opening, name):
    return f'#include {opening}{name}{">" if opening == "<" else chr(34)}'


def allowed_text(folder):
    names = [f"{name}/" for name in may_include(folder)]
    return " and ".join([", ".join(names[:-1]), names[-1]]) if len(names) > 1 else names[0]


def breaches_of_line(folder, opening, name):
    """Why the include `name` breaks the order for a file of `folder`, or None."""
    parts = name.split("/")
    if ".." in parts or "." in parts:
        return f"{folder}/ includes by a relative path, which the include path does not guard"
    included = folder_of(name)
    if included is None or included in may_include(folder) or included.startswith(folder + "/"):
        return None
    return f"{folder}/ may include only {allowed_text(folder)}"


def breaches_of_file(root, path, folder):
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise TreeError(f"cannot read {path.relative_to(root)}: {error}") from error
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if match:
            why = breaches_of_line(folder, match.group(1), match.group(2))
            if why:
                yield f"{path.relative_to(root)}:{number}: {spelled(*match.groups())}: {why}"


def files_to_check(root):
    for top in TOP:
        directory = root / top
        if not directory.is_dir():
            raise TreeError(f"no folder {top}/ in {root}")
        for path in sorted(directory.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path, folder_of(path.relative_to(root).as_posix())
    for name, folder in STANDS_AS.items():
        if (root / name).is_file():
            yield root / name, folder


def main(arguments):
    if len(arguments) != 1:
        print("usage: layering_check.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = Path(arguments[0])
    try:
        files = list(files_to_check(root))
        breaches = [breach for path, folder in files for breach in breaches_of_file(root, path, folder)]
    except TreeError as error:
        print(f"layering check: {error}", file=sys.stderr)
        return 2
    if not files:
        print(f"layering check: no source files in the folders of {root}", file=sys.stderr)
        return 2
    for breach in breaches:
        print(breach, file=sys.stderr)
    if breaches:
        print(f"layering check: {len(breaches)} include(s) break the order {ORDER}", file=sys.stderr)
        return 1
    files_text = f"{len(files)} file" + ("s" if len(files) != 1 else "")
    print(f"layering check: the includes of {files_text} keep the order {ORDER}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
