#!/usr/bin/env python3
"""Dependency arrows between folders: every #include of the sources must point to its own
folder or to one the table below lets it use, so the layers stay one way round."""

import os
import re
import sys

# Folders of the sources, each with the folders its files may include (besides their own).
# A file belongs to the longest folder that holds it; an include is resolved as the compiler
# would find it in the tree (beside the file first, then by its path anywhere in the tree);
# one that names no file of ours (a system or Debian header) is not checked.
PLATFORM = ["platform"]
IMAGELIB_PUBLIC = PLATFORM + ["imagelib/include"]
IMAGELIB_LAYERS = [  # lowest first: each layer may use the ones before it
    "imagelib/src/store",
    "imagelib/src/codecs",
    "imagelib/src/readers",
    "imagelib/src/colour",
    "imagelib/src/display",
    "imagelib/src/output",
    "imagelib/src",  # the picture object, the exported class, the flat functions
]
PUBLIC = ["platform", "imagelib/include", "fileprep/include", "publishing/include",
          "publishing/bridge/include", "publishing/launcher/include", "speller/include",
          "outside/zip/include", "outside/spell/include",
          "fileprep/notices"]  # the notice window is linked into programs that start a run

LAYERS = {
    "platform": [],
    "outside/zip": PLATFORM,
    "outside/spell": PLATFORM,
    "imagelib/include": PLATFORM,
    "fileprep/include": PLATFORM,
    "fileprep/src": PLATFORM + ["fileprep/include", "outside/zip/include"],
    "fileprep/notices": PLATFORM + ["fileprep/include"],
    "publishing/include": PLATFORM,
    "publishing/bridge": PLATFORM + ["publishing/include", "fileprep/include"],
    "publishing/launcher": PLATFORM + ["publishing/include", "publishing/bridge/include"],
    "publishing/engine": PLATFORM + ["publishing/include", "fileprep/include", "fileprep/notices"],
    "speller": PLATFORM + ["outside/spell/include"],
    "tools": PUBLIC,
    "testing": PUBLIC,  # the hostile peer, the planted library, the installed-package program
    "testing/include": None,  # the tests' shared helpers reach what the tests reach
    # Tests, fuzz targets and benchmarks sit above everything and may reach any folder.
    "imagelib/tests": None,
    "fileprep/tests": None,
    "outside/zip/tests": None,
    "outside/spell/tests": None,
    "publishing/engine/tests": None,
    "publishing/bridge/tests": None,
    "publishing/launcher/tests": None,
    "speller/tests": None,
    "platform/kernel/tests": None,
    "platform/user/tests": None,
    "platform/gdi/tests": None,
    "platform/afx/tests": None,
    "publishing/header_check.cpp": None,
    "tools/tests": None,
    "tools/publish/tests": None,
    "fuzz": None,
    "bench": None,
}
for i, layer in enumerate(IMAGELIB_LAYERS):
    LAYERS[layer] = IMAGELIB_PUBLIC + IMAGELIB_LAYERS[:i]

# The picture object's members that drive a layer are defined in that layer's folder
# (MarlowImageP_display.cpp in display/, ..._draw/_print/_write.cpp in output/), yet they
# are the picture object's own code: they belong to its layer.
OWNER_BY_NAME = [(re.compile(r"^imagelib/src/[a-z]+/MarlowImageP_[a-z]+\.cpp$"), "imagelib/src")]

# Known exceptions still to be removed: (including folder, included file) -> why.
KNOWN = {
}

SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def owner(path):
    """The table's folder that holds path (the longest that does), or None."""
    for pattern, folder in OWNER_BY_NAME:
        if pattern.match(path):
            return folder
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirnames[:] = [d for d in dirnames
                       if not d.startswith(".") and not (rel == "." and d.startswith("build"))]
        for name in filenames:
            if name.endswith(SOURCE_EXT):
                files.append(os.path.normpath(os.path.join(rel, name)))
    known = set(files)
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)

    def resolve(src, quote, inc):
        if quote == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(src), inc))
            if beside in known:
                return beside
        found = [f for f in by_name.get(os.path.basename(inc), [])
                 if f == inc or f.endswith("/" + inc)]
        if len(found) > 1:  # the same name in two folders: the nearest to the includer wins
            def shared(f):
                return len(os.path.commonpath([f, src]).split("/")) if os.path.commonpath([f, src]) else 0
            nearest = max(shared(f) for f in found)
            found = [f for f in found if shared(f) == nearest]
        return found[0] if len(found) == 1 else (found or None)

    faults = []
    unplaced = []
    used_known = set()
    for src in sorted(files):
        mine = owner(src)
        if mine is None:
            unplaced.append(src)
            continue
        allowed = LAYERS[mine]
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            target = resolve(src, m.group(1), m.group(2))
            if target is None:
                continue
            if isinstance(target, list):
                faults.append(f"{src}:{line}: {m.group(2)} names several files: {', '.join(target)}")
                continue
            theirs = owner(target)
            if allowed is None or theirs == mine:
                continue
            if any(target == a or target.startswith(a + "/") for a in allowed):
                continue
            if (mine, target) in KNOWN:
                used_known.add((mine, target))
                continue
            faults.append(f"{src}:{line}: {mine} may not include {target} ({theirs})")
    for src in unplaced:
        faults.append(f"{src}: in no folder of the layer table")
    for entry in sorted(e for e in set(KNOWN) - used_known if e[1] in known):
        faults.append(f"known exception {entry[0]} -> {entry[1]} no longer happens: remove it")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files checked, {len(faults)} wrong arrows")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
