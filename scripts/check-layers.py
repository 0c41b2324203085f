#!/usr/bin/env python3
"""Fails when a C++ file under src/ includes a header of a layer it may not reach.

LAYERS below is the one list of the backend's layers, top down (README.md, "Layout",
describes it). A file may include headers of:
  - its own layer (the subsystems are peers; which of them may use which is what each
    folder's CMakeLists.txt links),
  - the layer right below its own,
  - any foundation layer below its own (the command layer, platform, core).
An include of a higher layer climbs; one of a lower layer that is not a foundation and
not the next one skips a layer (the shell reaches the subsystems only through main).
Every folder under src/ must be in the list, and includes may not leave their folder
with "../".

Usage: scripts/check-layers.py [SRC]   (SRC defaults to this repository's src/)
Prints one line per offending include and exits 1 when there is any, else exits 0.
"""

import pathlib
import re
import sys

# (layer, folders under src/, foundation: may be used by every layer above it)
LAYERS = [
    ("shell", ["shell", "launcher"], False),
    ("main", ["main"], False),
    (
        "subsystems",
        ["presenting", "remote", "recording", "media", "studio", "settings", "tour"],
        False,
    ),
    ("commands", ["commands"], True),
    ("platform", ["platform"], True),
    ("core", ["core"], True),
]

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of_folder():
    index = {}
    for position, (name, folders, foundation) in enumerate(LAYERS):
        for folder in folders:
            index[folder] = (position, name, foundation)
    return index


def verdict(source_folder, target_folder, layers):
    """None when the include is allowed, else why not."""
    here, here_name, _ = layers[source_folder]
    there, there_name, foundation = layers[target_folder]
    if there < here:
        return f"climbs from {here_name} up to {there_name}"
    if there == here or there == here + 1 or foundation:
        return None
    skipped = ", ".join(name for name, _, _ in LAYERS[here + 1 : there])
    return f"skips {skipped} (from {here_name} down to {there_name})"


def check(src):
    layers = layer_of_folder()
    problems = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in layers:
            problems.append(
                f"src/{folder.name}/: folder is in no layer; add it to LAYERS in "
                "scripts/check-layers.py (and to README.md's Layout)"
            )
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            shown = f"src/{path.relative_to(src).as_posix()}"
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(2)
                if header.startswith("../") or "/../" in header:
                    problems.append(f'{shown}:{number}: "{header}" leaves its folder')
                    continue
                target = header.split("/", 1)[0]
                if "/" not in header or target not in layers:
                    continue  # a system, third-party or generated header
                why = verdict(folder.name, target, layers)
                if why:
                    problems.append(f"{shown}:{number}: includes {header}, which {why}")
    return problems


def main(argv):
    if len(argv) > 2:
        print(next(l for l in __doc__.splitlines() if l.startswith("Usage")), file=sys.stderr)
        return 2
    src = (
        pathlib.Path(argv[1])
        if len(argv) == 2
        else pathlib.Path(__file__).resolve().parent.parent / "src"
    )
    if not src.is_dir():
        print(f"check-layers: {src} is not a folder", file=sys.stderr)
        return 2
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        order = " > ".join("/".join(folders) for _, folders, _ in LAYERS)
        print(
            f"check-layers: {len(problems)} include(s) against the layers ({order})",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
