#!/usr/bin/env python3
"""Runs the recipes of the menu manual (doc/menus.md) against the program.

A recipe in the manual is an HTML comment that names it and says what it
needs, followed by a fenced block of the answers typed, one answer a line:

    <!-- recipe: merge-and-export
    data: examples/ylid/ylid.hkl examples/ylid/ylid.zwp
    args: ylid
    writes: ylid-merged.hkl
    holds: ylid-merged.hkl |    0   0   0    0.00    0.00   0
    prints: Merged [A]
    -->
    ```text
    N        # (-t) chiral flag
    P        # lattice type of the original cell
             # Enter keeps the default
    ```

In the block, text from a '#' that starts the line or follows a blank is a
comment; what is left of a line, trimmed, is the answer (nothing: Enter).
A line whose comment begins with "(-t)" is answered only in front-end mode
(tarvo -t), which asks at start-up the crystal data that the instrument file
did not give; typed at a terminal it is left out.

Keys of the comment, each may be given more than once:
  data:     files copied into a fresh folder, paths from the top of the
            repository; SRC>NAME copies under another name
  args:     the command-line arguments after -t
  writes:   files the run must leave in the folder
  holds:    NAME | TEXT: a line of the written file NAME must contain TEXT
            (taken as it stands after "| ", leading blanks too); every file
            of writes: needs at least one
  begins:   NAME | TEXT: the first line of the written file NAME is TEXT,
            the whole line (a record whose every column is known)
  prints:   text the console must show (escape sequences and NULs removed)
  lists:    text the listing file (.tvo) must hold
  equals:   NAME | COMMAND: the written file NAME is, byte for byte, what
            COMMAND prints (words split as a shell splits them, run from
            the top of the repository, a .py tool by /usr/bin/python3);
            a command that lacks a Python module (cctbx, say) leaves the
            comparison out, and a run that passes all else then ends with
            status 77, which the suite counts as skipped

Each recipe runs twice, in front-end mode (-t, with the (-t) answers)
and as typed at a terminal (without them), with no X display. Each run must
end by the block's own Q with status 0 within the time limit; a run that
ends because the answers ran out fails.

  check_recipes.py TARVO REPOSITORY [NAME...]   runs the named recipes (all)
  check_recipes.py --names MANUAL               lists the recipes' names
  check_recipes.py --show TARVO REPOSITORY NAME runs one, prints its console
  check_recipes.py --self-test                  checks the parser and checks
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

MANUAL = os.path.join("doc", "menus.md")
KEYS = ("data", "args", "writes", "holds", "begins", "prints", "lists", "equals")
SKIPPED = 77  # the exit status that ctest takes as a skipped test
FRONTEND_ONLY = "(-t)"
TIME_LIMIT = 120
ESCAPES = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")
# The reference tools run on the system's Python, where python3-cctbx and
# python3-gemmi are installed.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class Recipe:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.fields = {k: [] for k in KEYS}
        self.answers = []  # (answer, asked only in front-end mode)

    def answer_text(self, frontend=True):
        """The answers typed: in front-end mode with the start-up questions
        that only that mode asks."""
        return "".join(a + "\n" for a, only in self.answers if frontend or not only)

    def holds(self, key="holds"):
        """The (file, text) pairs of the holds: keys (or begins:, equals:)."""
        return [tuple(h.split(" | ", 1)) for h in self.fields[key]]


def answer_of(line):
    """The answer a line of a block types, and whether it is typed only in
    front-end mode: the text before its comment."""
    m = re.search(r"(^|\s)#", line)
    comment = ""
    if m:
        comment = line[m.end():].strip()
        line = line[: m.start()]
    return line.strip(), comment.startswith(FRONTEND_ONLY)


def parse(text):
    """The recipes of a manual, in order. Malformed ones raise ValueError."""
    recipes = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"<!-- recipe: *(\S+) *$", lines[i])
        if not m:
            i += 1
            continue
        r = Recipe(m.group(1), i + 1)
        i += 1
        while i < len(lines) and lines[i].strip() != "-->":
            km = re.match(r"([\w-]+): *(.*)$", lines[i].strip())
            if not km or km.group(1) not in KEYS:
                raise ValueError(f"line {i + 1}: not a recipe key: {lines[i]!r}")
            key, value = km.group(1), km.group(2).strip()
            if key in ("data", "args", "writes"):
                r.fields[key].extend(value.split())
            else:
                r.fields[key].append(value)
            i += 1
        i += 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        if i >= len(lines) or not lines[i].startswith("```"):
            raise ValueError(f"recipe {r.name}: no block of answers after its comment")
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            r.answers.append(answer_of(lines[i]))
            i += 1
        if i >= len(lines):
            raise ValueError(f"recipe {r.name}: its block of answers is not closed")
        i += 1
        if any(x.name == r.name for x in recipes):
            raise ValueError(f"recipe {r.name} is named twice")
        for key in ("holds", "begins", "equals"):
            for h in r.fields[key]:
                if " | " not in h or not h.split(" | ", 1)[1].strip():
                    raise ValueError(f"recipe {r.name}: {key} is NAME | TEXT: {h!r}")
            named = {name for name, _ in r.holds(key)} - set(r.fields["writes"])
            if named:
                raise ValueError(f"recipe {r.name}: {key} names a file it does not write: {sorted(named)}")
        held, written = {name for name, _ in r.holds()}, set(r.fields["writes"])
        if written - held:
            raise ValueError(f"recipe {r.name}: no line to hold for {sorted(written - held)}")
        recipes.append(r)
    return recipes


def visible(raw):
    text = raw.decode("latin-1").replace("\0", "")
    return ESCAPES.sub("", text).replace("\r", "")


def reference_output(command, repository):
    """What a reference command prints, as bytes, or None when it lacks a
    Python module; raises RuntimeError when it fails otherwise."""
    words = shlex.split(command)
    if words and words[0].endswith(".py"):
        words = [PYTHON, words[0]] + words[1:]
    done = subprocess.run(words, cwd=repository, capture_output=True, timeout=TIME_LIMIT)
    if done.returncode != 0:
        if b"ModuleNotFoundError" in done.stderr or b"ImportError" in done.stderr:
            return None
        raise RuntimeError(done.stderr.decode("latin-1").strip().split("\n")[-1])
    return done.stdout


def first_difference(got, want):
    """The first line (from 1) where two texts differ, with both lines."""
    a, b = got.split(b"\n"), want.split(b"\n")
    for n in range(max(len(a), len(b))):
        x = a[n] if n < len(a) else b"(none)"
        y = b[n] if n < len(b) else b"(none)"
        if x != y:
            return n + 1, x.decode("latin-1"), y.decode("latin-1")
    return 0, "", ""


def run(recipe, tarvo, repository, folder, frontend=True, skipped=None):
    """Runs a recipe in `folder`, in front-end mode (-t) or as typed at a
    terminal; gives (console text, list of faults). A comparison left out
    for want of a Python module is named in `skipped`."""
    for item in recipe.fields["data"]:
        source, _, name = item.partition(">")
        shutil.copy(os.path.join(repository, source), os.path.join(folder, name or os.path.basename(source)))
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}  # no plot windows to wait for keys
    faults = []
    try:
        done = subprocess.run([tarvo] + (["-t"] if frontend else []) + recipe.fields["args"], cwd=folder, env=env,
                              input=recipe.answer_text(frontend).encode(), capture_output=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired as e:
        return visible(e.stdout or b""), [f"no end within {TIME_LIMIT} s"]
    out = visible(done.stdout)
    if done.returncode != 0:
        faults.append(f"exit status {done.returncode}")
    if b"end of input" in done.stderr:
        faults.append("the answers ran out before the recipe's Q")
    for name in recipe.fields["writes"]:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            faults.append(f"{name} was not written")
    for name, text in recipe.holds():
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="latin-1") as f:
            if not any(text in line.rstrip("\r\n") for line in f):
                faults.append(f"{name} holds no line with {text!r}")
    for name, text in recipe.holds("begins"):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="latin-1") as f:
            if f.readline().rstrip("\r\n") != text:
                faults.append(f"{name} does not begin with the line {text!r}")
    for name, command in recipe.holds("equals"):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        try:
            want = reference_output(command, repository)
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
            faults.append(f"{command!r} gave no reference: {e}")
            continue
        if want is None:
            if skipped is not None:
                skipped.append(f"{name} not compared with {command!r}: a Python module it needs is missing")
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != want:
            n, x, y = first_difference(got, want)
            faults.append(f"{name} differs from what {command!r} prints, first at line {n}: {x!r}, not {y!r}")
    for text in recipe.fields["prints"]:
        if text not in out:
            faults.append(f"the console did not show {text!r}")
    listings = [f for f in os.listdir(folder) if f.endswith(".tvo")]
    listing = "".join(open(os.path.join(folder, f), encoding="latin-1").read() for f in listings)
    for text in recipe.fields["lists"]:
        if text not in listing:
            faults.append(f"the listing file does not hold {text!r}")
    return out, faults


def check(tarvo, repository, names):
    with open(os.path.join(repository, MANUAL), encoding="utf-8") as f:
        recipes = parse(f.read())
    chosen = [r for r in recipes if not names or r.name in names]
    unknown = set(names) - {r.name for r in recipes}
    if unknown:
        print(f"no recipe named {', '.join(sorted(unknown))} in {MANUAL}")
        return 1
    failed = 0
    skipped = []
    for r, frontend in [(r, f) for r in chosen for f in (True, False)]:
        mode = "front-end mode" if frontend else "terminal mode"
        with tempfile.TemporaryDirectory() as folder:
            out, faults = run(r, tarvo, repository, folder, frontend, skipped)
        if faults:
            failed += 1
            print(f"recipe {r.name} ({MANUAL}, line {r.line}), {mode}, FAILED:")
            for fault in faults:
                print(f"  {fault}")
            print("  last lines of the console:\n" + "\n".join(out.rstrip().split("\n")[-25:]))
        else:
            print(f"recipe {r.name}, {mode}: ok")
    for note in skipped:
        print(f"  skipped: {note}")
    return 1 if failed else SKIPPED if skipped else 0


def self_test():
    """The parser and the checks on a manual written here and a stand-in
    program (a shell script) whose behaviour is known."""
    manual = "\n".join([
        "text", "<!-- recipe: one", "data: a.txt>b.txt", "args: x -L1",
        "writes: out.txt", "holds: out.txt |   CELL 1 2", "begins: out.txt | TITL", "prints: hello P", "lists: kept",
        "-->", "",
        "```text", "P        # a comment", "N        # (-t) asked in front-end mode only",
        "   # only a comment: Enter", "         # (-t) Enter, in front-end mode only", "A#B", "Q", "```", "",
    ])
    recipes = parse(manual)
    assert [r.name for r in recipes] == ["one"], recipes
    r = recipes[0]
    assert r.answers == [("P", False), ("N", True), ("", False), ("", True), ("A#B", False), ("Q", False)], r.answers
    assert r.answer_text() == "P\nN\n\n\nA#B\nQ\n", r.answer_text()
    assert r.answer_text(frontend=False) == "P\n\nA#B\nQ\n", r.answer_text(False)
    assert r.fields["data"] == ["a.txt>b.txt"] and r.fields["args"] == ["x", "-L1"]
    # The text to hold keeps its leading blanks.
    assert r.holds() == [("out.txt", "  CELL 1 2")], r.holds()
    assert r.holds("begins") == [("out.txt", "TITL")], r.holds("begins")
    head = "<!-- recipe: x\nwrites: o.txt\n"
    for bad in ("<!-- recipe: x\nnope: 1\n-->\n```\n```", "<!-- recipe: x\n-->\ntext", "<!-- recipe: x\n-->\n```\nQ",
                head + "-->\n```\n```", head + "holds: p.txt | x\n-->\n```\n```",
                head + "holds: o.txt x\n-->\n```\n```", head + "holds: o.txt | \n-->\n```\n```",
                head + "holds: o.txt | x\nbegins: p.txt | x\n-->\n```\n```"):
        try:
            parse(bad)
        except ValueError:
            continue
        raise AssertionError(f"accepted {bad!r}")

    with tempfile.TemporaryDirectory() as repo:
        with open(os.path.join(repo, "a.txt"), "w") as f:
            f.write("data\n")
        with open(os.path.join(repo, "garbage.txt"), "w") as f:
            f.write("garbage\n")
        program = os.path.join(repo, "fake")
        # Needs its data file, keeps a listing, echoes each answer after an
        # escape sequence, writes out.txt at Q (a copy of out.src when the
        # folder has one), and says so when the answers run out, as the
        # program does.
        with open(program, "w") as f:
            f.write("#!/bin/sh\n[ -f b.txt ] || exit 3\necho kept > run.tvo\n"
                    "while read a; do printf 'hello \\033[1m%s\\n' \"$a\"; "
                    "[ \"$a\" = Q ] && { if [ -f out.src ]; then cp out.src out.txt; "
                    "else printf 'TITL\\n  CELL 1 2 3\\n' > out.txt; fi; exit 0; }; done\n"
                    "echo 'tarvo: end of input - run ended' >&2\n")
        os.chmod(program, 0o755)

        def answers_run_out(probe):
            probe.answers = [("P", False)]

        def writes_garbage(probe):
            probe.fields["data"].append("garbage.txt>out.src")

        def promises_other_blanks(probe):
            probe.fields["holds"] = ["out.txt |    CELL 1 2"]

        def promises_another_first_line(probe):
            probe.fields["begins"] = ["out.txt | TITL x"]

        def promises_other_text(probe):
            probe.fields["prints"] = ["goodbye"]

        def promises_other_listing(probe):
            probe.fields["lists"] = ["lost"]

        # Reference commands: one prints the file written, one a file that
        # differs in its second line, one lacks a module.
        for name, text in (("same.py", "print('TITL')\nprint('  CELL 1 2 3')\n"),
                           ("other.py", "print('TITL')\nprint('  CELL 1 2 4')\n"),
                           ("lacking.py", "import no_such_module_for_recipes\n")):
            with open(os.path.join(repo, name), "w") as f:
                f.write(text)

        def equals_reference(probe):
            probe.fields["equals"] = ["out.txt | same.py 'one word'"]

        def differs_from_reference(probe):
            probe.fields["equals"] = ["out.txt | other.py"]

        def reference_lacks_a_module(probe):
            probe.fields["equals"] = ["out.txt | lacking.py"]

        cases = [
            ("as written", None, []),
            ("the answers run out", answers_run_out,
             ["the answers ran out before the recipe's Q", "out.txt was not written"]),
            ("text not shown", promises_other_text, ["the console did not show 'goodbye'"]),
            ("text not listed", promises_other_listing, ["the listing file does not hold 'lost'"]),
            ("the file written is garbage", writes_garbage,
             ["out.txt holds no line with '  CELL 1 2'", "out.txt does not begin with the line 'TITL'"]),
            ("the first line is more", promises_another_first_line,
             ["out.txt does not begin with the line 'TITL x'"]),
            ("leading blanks count", promises_other_blanks, ["out.txt holds no line with '   CELL 1 2'"]),
            ("the file is the reference's output", equals_reference, []),
            ("the file differs from the reference", differs_from_reference,
             ["out.txt differs from what 'other.py' prints, first at line 2: '  CELL 1 2 3', not '  CELL 1 2 4'"]),
            ("the reference lacks a module", reference_lacks_a_module, []),
        ]
        for what, change, expected in cases:
            for frontend in (True, False):
                probe = parse(manual)[0]
                if change:
                    change(probe)
                skipped = []
                with tempfile.TemporaryDirectory() as folder:
                    _, faults = run(probe, program, repo, folder, frontend, skipped)
                assert faults == expected, (what, frontend, faults)
                assert (change is reference_lacks_a_module) == bool(skipped), (what, frontend, skipped)
    print("check_recipes self-test: ok")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    if argv[1:2] == ["--names"]:
        with open(argv[2], encoding="utf-8") as f:
            print(";".join(r.name for r in parse(f.read())), end="")
        return 0
    if argv[1:2] == ["--show"]:
        tarvo, repository, name = os.path.abspath(argv[2]), argv[3], argv[4]
        with open(os.path.join(repository, MANUAL), encoding="utf-8") as f:
            recipe = next(r for r in parse(f.read()) if r.name == name)
        with tempfile.TemporaryDirectory() as folder:
            out, faults = run(recipe, tarvo, repository, folder)
            print(out)
            print("files:", sorted(os.listdir(folder)))
        print("faults:", faults)
        return 1 if faults else 0
    if len(argv) < 3:
        print(__doc__)
        return 2
    return check(os.path.abspath(argv[1]), argv[2], argv[3:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
