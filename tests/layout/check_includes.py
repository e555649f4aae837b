#!/usr/bin/env python3
"""Checks every project include under src/ against the layering table of docs/layout.md.

A library (a folder of src/ with its own CMakeLists.txt) may include its own headers and those of
the libraries its row names, nothing else; a folder without a row is a violation too, so a new
library has to state where it sits. Prints one line per violation with file and line.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
TABLE_HEADING = "## Which library may include which"


def read_table():
    text = (ROOT / "docs" / "layout.md").read_text()
    if TABLE_HEADING not in text:
        sys.exit(f"docs/layout.md: no section '{TABLE_HEADING}'")
    section = text.split(TABLE_HEADING, 1)[1].split("\n## ", 1)[0]
    allowed = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        lib = cells[0].strip("`")
        allowed[lib] = set(re.findall(r"`([^`]+)`", cells[1]))
    return allowed


def libraries():
    """Folders of src/ that hold a library: the deepest folder with a CMakeLists.txt wins."""
    libs = []
    for cm in SRC.rglob("CMakeLists.txt"):
        folder = cm.parent.relative_to(SRC).as_posix()
        if folder != ".":
            libs.append(folder)
    # A folder whose CMakeLists.txt only adds subfolders holds no sources of its own.
    return sorted(libs, key=len, reverse=True)


def owner(path, libs):
    rel = path.relative_to(SRC).as_posix()
    for lib in libs:
        if rel.startswith(lib + "/"):
            return lib
    return None


def main():
    allowed = read_table()
    libs = libraries()
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    problems = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in {".h", ".hpp", ".cpp", ".cc", ".cu", ".cuh", ".inc"}:
            continue
        lib = owner(path, libs)
        rel = path.relative_to(ROOT).as_posix()
        if lib is None:
            problems.append(f"{rel}: not inside any library folder")
            continue
        if lib not in allowed:
            problems.append(f"{rel}: library '{lib}' has no row in docs/layout.md")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = include.match(line)
            if not m:
                continue
            target = m.group(1)
            if "/" not in target:
                continue  # a file beside this one
            target_lib = owner(SRC / target, libs)
            if target_lib is None:
                continue  # a third-party header (CUTLASS) or a generated file
            if target_lib != lib and target_lib not in allowed[lib]:
                problems.append(f"{rel}:{number}: '{lib}' may not include \"{target}\" ('{target_lib}')")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
