#!/usr/bin/env python3
"""Groups the sources of each test program into batches that compile as one unit.

usage: scripts/unity-groups.py BUILD_DIR [JOBS]

BUILD_DIR is a build tree configured with -DANVIL_TEST_BATCHES=OFF (its
compile_commands.json gives each test source's command). Test files are compiled together only where they can be: helpers of the same
name in two files' anonymous namespaces cannot share a unit. For each test program the
script compiles all its sources as one unit (syntax only), reads which files' definitions
collide, places the files in batches of at most MAX files that share no collision, and
compiles each batch with the program's flags (warnings are errors), splitting it where
that fails. The result is written
to cmake/test-batches.txt, one batch a line: the program, then its files below src/.
A file in no batch compiles alone, as a file added since the last run does.
"""
import json, os, re, shlex, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

MAX = 6
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src_root = os.path.join(root, "src")
build = os.path.abspath(sys.argv[1])
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
commands = json.load(open(os.path.join(build, "compile_commands.json")))

if any(re.search(r"_test_batch\d+\.cpp$", e["file"]) for e in commands):
    sys.exit("unity-groups: %s compiles the test batches; configure a tree with "
             "-DANVIL_TEST_BATCHES=OFF, whose commands name every test source" % build)
targets = {}
for e in commands:
    f = os.path.normpath(e["file"])
    m = re.search(r"CMakeFiles/([A-Za-z0-9_]+_test)\.dir/", e["command"])
    if not m or not f.endswith("_test.cpp") or not f.startswith(src_root + os.sep):
        continue
    targets.setdefault(m.group(1), []).append((f, e))

located = re.compile(r"^(/[^:]+\.cpp):\d+:\d+: (error|note): ")


def syntax(files, e, full=True):
    """Compiles the files as one unit (syntax only unless full); returns (ok, stderr).
    A full compile also sees what only code generation warns about, such as a file's
    helper left unused because a neighbour's header declares a closer match."""
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as u:
        for f in files:
            u.write('#include "%s"\n' % os.path.relpath(f, src_root))
        unit = u.name
    try:
        q = shlex.split(e["command"])
        q = q[[k for k, x in enumerate(q) if re.search(r"(c\+\+|g\+\+|clang\+\+)$", x)][0]:]
        c = q.index("-c")
        q[c + 1] = unit
        o = q.index("-o")
        del q[o:o + 2]
        q = [x for x in q if x not in ("-MD", "-fpch-preprocess")]
        for flag in ("-MT", "-MF"):
            while flag in q:
                k = q.index(flag)
                del q[k:k + 2]
        q += ["-o", os.devnull] if full else ["-fsyntax-only", "-fmax-errors=0"]
        r = subprocess.run(q, cwd=e["directory"],
                           capture_output=True, text=True)
        return r.returncode == 0, r.stderr
    finally:
        os.unlink(unit)


def collisions(stderr, files):
    """Pairs of files whose definitions collide, and files failing on their own."""
    edges, alone, current = set(), set(), None
    known = set(files)
    for line in stderr.splitlines():
        m = located.match(line)
        if not m:
            continue
        f, kind = os.path.normpath(m.group(1)), m.group(2)
        if kind == "error":
            if current and current[1] is None:
                alone.add(current[0])
            current = [f, None] if f in known else None
        elif current and f in known and f != current[0]:
            current[1] = f
            edges.add(frozenset((current[0], f)))
    if current and current[1] is None:
        alone.add(current[0])
    return edges, alone


def batches(target):
    entries = targets[target]
    files = sorted(f for f, _ in entries)
    e = entries[0][1]
    if len(files) < 2:
        return []
    ok, err = syntax(files, e, full=False)
    edges, alone = (set(), set()) if ok else collisions(err, files)
    groups = []
    for f in files:
        if f in alone:
            continue
        for g in groups:
            if len(g) < MAX and not any(frozenset((f, h)) in edges for h in g):
                g.append(f)
                break
        else:
            groups.append([f])
    result = []
    for g in groups:
        pending = g
        while len(pending) > 1:
            ok, _ = syntax(pending, e)
            if ok:
                result.append(pending)
                break
            # Grow a batch one file at a time; the files left over are tried again.
            kept, rest = [pending[0]], []
            for f in pending[1:]:
                if syntax(kept + [f], e)[0]:
                    kept.append(f)
                else:
                    rest.append(f)
            if len(kept) > 1:
                result.append(kept)
            pending = rest
    return [(target, g) for g in result if len(g) > 1]


with ThreadPoolExecutor(max_workers=jobs) as pool:
    found = [b for bs in pool.map(batches, sorted(targets)) for b in bs]
out = os.path.join(root, "cmake", "test-batches.txt")
with open(out, "w") as w:
    w.write("# Test sources compiled together, one unit a line: the program, then its files below\n"
            "# src/. Made by scripts/unity-groups.py; a file in no line compiles alone.\n")
    for target, g in found:
        w.write(target + " " + " ".join(os.path.relpath(f, src_root) for f in g) + "\n")
grouped = sum(len(g) for _, g in found)
total = sum(len(v) for v in targets.values())
print(f"{len(found)} batches of {grouped} of {total} test sources written to {out}")
