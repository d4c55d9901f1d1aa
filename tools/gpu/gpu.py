#!/usr/bin/env python3
"""The GPU cases, from the scripts and the build:
  gpu.py cases [--arch ARCH] [--intel-shim] [--table FILE] [--cmake]
      the names of the cases (of ARCH, that take the Intel shim, which no package ships);
      --cmake: NAME;TIMEOUT pairs, a CMake list
  gpu.py table [--no-shim CASE] [--table FILE]
      the table's cases, one a line as the table holds them; with --no-shim, CASE's shim a
      library that does not exist, so that a run on it falls back to software (the GPU
      driver suite's check that each of its steps fails then)
  gpu.py run CASE [--table FILE] [--force-driver] -- COMMAND...
      COMMAND on the case's driver, its output as it came and its exit status; stopped at
      the case's timeout, with exit status 77 where that is the case's known limit, which it
      prints, and 124 elsewhere
  gpu.py renderer CASE RENDERER [--table FILE]
      exit status 0 when RENDERER is the case's GPU's; else 1, with what is wrong
  gpu.py check ARCH FOLDER HARNESS [--table FILE]
      the shader check's records of ARCH's cases: the pair in FOLDER built and drawn by
      HARNESS (lumadel-shader-check) on each, as tab-separated case, verdict, renderer, line
  gpu.py report [--note NOTE]... RECORDS...
      the check's rows, messages and summary from records files; its exit status
      (verdicts.EXIT_STATUSES)
  gpu.py verdicts
      the check's verdicts and exit statuses as Markdown, as the README shows them
  gpu.py bench ARCH TOOL FOLDER [--table FILE]
      the GPU benchmark's Markdown table of ARCH's cases: TOOL (lumadel_gpu_shader_stats)
      run in FOLDER, which holds the shader files
  gpu.py code ARCH TOOL FOLDER [--compare EDITED] [CASE...] [--table FILE]
          [--folder-name NAME] [--compare-name NAME] [--check-only] [--harness HARNESS]
      the code that each named case of ARCH makes of the pair in FOLDER, TOOL run as for
      the benchmark, after HARNESS (lumadel-shader-check) says whether the pair builds
      there; with EDITED, the instructions, branches and registers of both pairs on every
      case of ARCH, and the code of both as a diff on the cases named; with neither, ARCH's
      cases and whether each can show its code. The names are what the output calls the
      folders. Exit status 1 when a case showed nothing or a pair did not compile or link
      on one. --check-only: only the names checked (2 for one that is not ARCH's case), and
      without cases the list
Intel cases take their shim from LUMADEL_INTEL_SHIM. A command line or a case table that
is wrong ends it with exit status 2."""

import argparse
import os
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

# The modules beside this script, which Python finds in the script's own folder.
import gpubench  # noqa: E402
import gpucode  # noqa: E402
import gpucases  # noqa: E402
import shadercheck  # noqa: E402
import verdicts  # noqa: E402


def main(argv):
    # run's COMMAND is everything after "--", options and all.
    run_command = []
    if argv[:1] == ["run"] and "--" in argv:
        run_command = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser(prog="gpu.py")
    commands = parser.add_subparsers(dest="command", required=True)
    cases = commands.add_parser("cases")
    cases.add_argument("--arch")
    cases.add_argument("--intel-shim", action="store_true")
    cases.add_argument("--cmake", action="store_true")
    table = commands.add_parser("table")
    table.add_argument("--no-shim", metavar="CASE")
    run = commands.add_parser("run")
    run.add_argument("case")
    run.add_argument("--force-driver", action="store_true")
    renderer = commands.add_parser("renderer")
    renderer.add_argument("case")
    renderer.add_argument("renderer")
    check = commands.add_parser("check")
    check.add_argument("arch")
    check.add_argument("folder")
    check.add_argument("harness")
    report = commands.add_parser("report")
    report.add_argument("--note", action="append", default=[])
    report.add_argument("records", nargs="+")
    bench = commands.add_parser("bench")
    bench.add_argument("arch")
    bench.add_argument("tool")
    bench.add_argument("folder")
    commands.add_parser("verdicts")
    code = commands.add_parser("code")
    code.add_argument("arch")
    code.add_argument("tool")
    code.add_argument("folder")
    code.add_argument("--compare")
    code.add_argument("--folder-name")
    code.add_argument("--compare-name")
    code.add_argument("--check-only", action="store_true")
    code.add_argument("--harness")
    code.add_argument("names", nargs="*", metavar="CASE")
    for command in (cases, table, run, renderer, check, bench, code):
        command.add_argument("--table")
    args = parser.parse_args(argv)

    try:
        if args.command == "cases":
            found = [c for c in gpucases.load(args.table)
                     if args.arch in (None, c.arch) and
                     (not args.intel_shim or c.shim == gpucases.INTEL_SHIM)]
            if args.cmake:
                print(";".join(f"{c.name};{c.timeout}" for c in found))
            else:
                print("\n".join(c.name for c in found))
        elif args.command == "table":
            found = gpucases.load(args.table)
            if args.no_shim:
                found = gpucases.without_shim(found, args.no_shim)
            print("\n".join(gpucases.format_row(c) for c in found))
        elif args.command == "run":
            if not run_command:
                parser.error("run: no COMMAND after --")
            case = gpucases.find(args.case, args.table)
            done = gpucases.run(case, run_command, force_driver=args.force_driver)
            sys.stdout.write(done.out)
            sys.stderr.write(done.err)
            if done.status != "timeout":
                return done.status
            if case.limit:
                print(f"known limit of {case.name}: {case.limit}", file=sys.stderr)
                return 77
            print(f"{case.name}: still running after {case.timeout} s", file=sys.stderr)
            return 124
        elif args.command == "renderer":
            problem = gpucases.renderer_problem(gpucases.find(args.case, args.table),
                                                args.renderer)
            if problem:
                print(f"{args.case}: {problem}", file=sys.stderr)
                return 1
        elif args.command == "check":
            found = [c for c in gpucases.load(args.table) if c.arch == args.arch]
            folder = os.path.realpath(args.folder)
            harness = os.path.realpath(args.harness)  # the runs start in FOLDER
            for case, v in shadercheck.check_cases(found, harness, folder):
                print(shadercheck.record(case.name, v), flush=True)
        elif args.command == "report":
            checked = []
            for path in args.records:
                checked += shadercheck.read_records(Path(path).read_text(encoding="utf-8"))
            print("\n".join(shadercheck.report(checked, args.note)))
            return verdicts.exit_status([v for _, v in checked])
        elif args.command == "verdicts":
            print(verdicts.markdown())
        elif args.command == "bench":
            found = [c for c in gpucases.load(args.table) if c.arch == args.arch]
            print(gpubench.bench(found, os.path.realpath(args.tool),
                                 os.path.realpath(args.folder)))
        elif args.command == "code":
            return show_code(args)
    except gpucases.TableError as error:
        print(f"gpu.py: {error}", file=sys.stderr)
        return 2
    return 0


def show_code(args):
    table = gpucases.load(args.table)
    found = [c for c in table if c.arch == args.arch]
    named = []
    for name in args.names:
        case = gpucases.find(name, args.table)
        if case.arch != args.arch:
            raise gpucases.TableError(f"{name} is a case of {case.arch}, not {args.arch}")
        named.append(case)
    if args.compare is None and not named:
        print("\n".join(gpucode.listing_rows(found)))
        return 0
    if args.check_only:
        return 0
    if not args.harness:
        raise gpucases.TableError("code: no --harness, which says whether a pair builds")
    tool, harness = os.path.realpath(args.tool), os.path.realpath(args.harness)
    folder = os.path.realpath(args.folder)
    folder_name = args.folder_name or args.folder
    compare_name = args.compare_name or args.compare
    if args.compare is None:
        shown_all = gpucode.show_all(named, tool, folder, harness)
        for shown in shown_all:
            for stage in gpucode.STAGES:
                print("\n".join(gpucode.section(shown, stage)) + "\n")
        return 1 if any(gpucode.failed(s) for s in shown_all) else 0
    edited = os.path.realpath(args.compare)
    before = gpucode.show_all(found, tool, folder, harness)
    after = gpucode.show_all(found, tool, edited, harness)
    print(f"{folder_name} -> {compare_name}")
    print("\n".join(gpucode.compare_rows(list(zip(before, after)))))
    for case in named:
        a, b = (next(s for s in shown if s.case.name == case.name) for shown in (before, after))
        for stage in gpucode.STAGES:
            print()
            print("\n".join(gpucode.diff(a, b, stage, (folder_name, compare_name))))
    # A pair that did not build fails on any case; a case that could not run (a known
    # limit) only where it was named.
    names = {c.name for c in named}
    return 1 if any(s.refused or (s.problem and s.case.name in names)
                    for s in before + after) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
