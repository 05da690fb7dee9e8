#!/usr/bin/env python3
# Copyright 2026 The Scriva Importer Authors.
"""Runs clang's thread-safety analysis over every .cc file below src/ and tools/.

Each file is parsed (-fsyntax-only) by clang++ with the include paths,
defines and language standard that CMake recorded for it in
compile_commands.json, and with -Wthread-safety -Werror=thread-safety; any
diagnostic fails the check. Then unlocked_access.cc, next to this script,
is run under clang's -verify with the same flags: it must fail exactly where
it says, which shows that the analysis is live.

The standard headers are parsed once per set of flags into a precompiled
header that every file then starts from, which halves the time the check
takes; should that fail, each file parses them itself.

Without clang++ the check is skipped (exit code 77), except when CI=true,
where it fails instead. SCRIVA_CLANGXX names another clang++.
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ANALYSIS_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety"]
# Flags of the GCC command line that clang needs to read the file the same
# way; everything else (warnings, optimisation, output) is left out.
KEPT_WITH_VALUE = ("-I", "-isystem", "-iquote", "-idirafter", "-include", "-D", "-U")
KEPT_ALONE = ("-std=", "-pthread")
# The standard headers that most sources include, for the precompiled header.
COMMON_HEADERS = """algorithm array atomic chrono condition_variable deque filesystem functional
map memory mutex optional span string string_view system_error thread unordered_map
unordered_set variant vector""".split()


def find_clang():
    named = os.environ.get("SCRIVA_CLANGXX")
    if named:
        return shutil.which(named)
    for name in ("clang++", "clang++-14"):
        found = shutil.which(name)
        if found:
            return found
    return None


def preprocessor_flags(entry):
    argv = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    i = 1
    while i < len(argv):
        arg = argv[i]
        if arg in KEPT_WITH_VALUE and i + 1 < len(argv):
            kept += [arg, argv[i + 1]]
            i += 2
            continue
        if arg.startswith(KEPT_WITH_VALUE) or arg.startswith(KEPT_ALONE):
            kept.append(arg)
        i += 1
    return tuple(kept)


def precompile(clang, flags, directory, scratch, index):
    """Returns the flags that load a precompiled header of COMMON_HEADERS, or none."""
    header = pathlib.Path(scratch, f"common{index}.h")
    header.write_text("".join(f"#include <{name}>\n" for name in COMMON_HEADERS))
    output = header.with_suffix(".pch")
    argv = [clang, *flags, "-x", "c++-header", str(header), "-o", str(output)]
    done = subprocess.run(argv, cwd=directory, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"thread_safety: no precompiled header, parsing the standard headers per file:\n"
              f"{done.stdout}{done.stderr}")
        return ()
    return ("-include-pch", str(output))


def run(clang, flags, source, directory, extra=()):
    argv = [clang, *flags, *ANALYSIS_FLAGS, *extra, str(source)]
    done = subprocess.run(argv, cwd=directory, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--build-dir", required=True, type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    source_dir = args.source_dir.resolve()
    build_dir = args.build_dir.resolve()

    clang = find_clang()
    if clang is None:
        message = "thread_safety: clang++ not found (scripts/install-deps installs it)"
        if os.environ.get("CI") == "true":
            print(message + "; CI=true, so this fails", file=sys.stderr)
            return 1
        print(message + "; skipped")
        return SKIP

    database = build_dir / "compile_commands.json"
    try:
        entries = json.loads(database.read_text())
    except (OSError, ValueError) as error:
        print(f"thread_safety: cannot read {database}: {error}", file=sys.stderr)
        return 1
    by_file = {}
    for entry in entries:
        path = pathlib.Path(entry["directory"], entry["file"]).resolve()
        by_file[path] = entry

    sources = sorted(
        path.resolve()
        for top in ("src", "tools")
        for path in (source_dir / top).rglob("*.cc"))
    unknown = [path for path in sources if path not in by_file]
    if unknown:
        for path in unknown:
            print(f"thread_safety: no compile command for {path.relative_to(source_dir)}; "
                  "re-run cmake", file=sys.stderr)
        return 1

    # The deliberate faults are read with the flags of the platform library.
    negative = pathlib.Path(__file__).resolve().parent / "unlocked_access.cc"
    platform = source_dir / "src" / "platform"
    reference = next(by_file[path] for path in sources if path.is_relative_to(platform))

    failures = []
    with tempfile.TemporaryDirectory(prefix="thread_safety.", dir=build_dir) as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        # Sources that share their flags share a precompiled header.
        directories = {preprocessor_flags(entry): entry["directory"]
                       for entry in [*(by_file[path] for path in sources), reference]}
        pending = {flags: pool.submit(precompile, clang, flags, directory, scratch, index)
                   for index, (flags, directory) in enumerate(sorted(directories.items()))}
        with_pch = {flags: (*flags, *future.result()) for flags, future in pending.items()}

        def flags_of(entry):
            return with_pch[preprocessor_flags(entry)]

        checks = {
            pool.submit(run, clang, flags_of(by_file[path]), path,
                        by_file[path]["directory"]): path
            for path in sources
        }
        verify = pool.submit(run, clang, flags_of(reference), negative,
                             reference["directory"], ("-Xclang", "-verify"))
        for future in concurrent.futures.as_completed(checks):
            code, output = future.result()
            if code != 0 or output.strip():
                failures.append((checks[future], output or f"clang++ exited with {code}\n"))
        verify_code, verify_output = verify.result()

    for path, output in sorted(failures):
        print(f"--- {path.relative_to(source_dir)}\n{output}", file=sys.stderr)
    if verify_code != 0:
        print(f"--- {negative.relative_to(source_dir)}: clang's findings differ from the marked "
              f"ones, so the analysis does not work as this check assumes\n{verify_output}",
              file=sys.stderr)
    if failures or verify_code != 0:
        return 1
    print(f"thread_safety: {len(sources)} files clean with {clang}; "
          f"{negative.name} fails where marked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
