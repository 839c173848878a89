#!/usr/bin/env python3
"""Checks which of our folders each source folder includes headers from.

- src/core includes only core headers: the shared records, the store and the
  space-group table must build and be tested without any front end.
- The numeric folders (lattice, setup, scaling, maps) include no console,
  driver or window header, except in their dialogue files, named *_menu.cpp
  and *_menu.hpp: an analysis returns its result and a dialogue prints it.
- src/winfront, the window front end over the GUI-kit interface, includes
  only core, console and its own headers: it holds no platform code.
- src/x11 includes core, console and winfront headers (its Xlib kit is a
  kit of the window front end), and it alone includes Xlib's headers.
- src/win32 is the same for Windows: core, console and winfront headers, and
  it alone includes windows.h and the window and drawing headers under it.

Given the tests folder too, it checks the link table of tests/CMakeLists.txt
against what each tests/test_*.cpp includes, directly or through the test
headers beside it: a test is listed under the group of the topmost folders it
includes (the libraries it links bring the ones below them), and a test left
out of the table, which links the whole driver, includes a driver header.

    check_layering.py SRC_DIR [TESTS_DIR]   report each offending include and
                                            table row; status 1 if any
    check_layering.py --self-test
"""

import os
import re
import sys
import tempfile

CORE = "core"
NUMERIC = ("lattice", "setup", "scaling", "maps")
FRONT_ENDS = ("console", "driver", "x11", "win32", "winfront")
DIALOGUE_SUFFIXES = ("_menu.cpp", "_menu.hpp")
# What the front-end folders may include, where it is checked.
ALLOWED = {
    "winfront": (CORE, "console", "winfront"),
    "x11": (CORE, "console", "winfront", "x11"),
    "win32": (CORE, "console", "winfront", "win32"),
}
XLIB_FOLDER = "x11"
XLIB = re.compile(r"^X11/")
WIN32_FOLDER = "win32"
WIN32 = re.compile(r"^(windows|winuser|wingdi|windowsx)\.h$", re.IGNORECASE)
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".inc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def included_folder(src, own_dir, quote, name, folders):
    """The folder of ours that an include names, or None for anything else."""
    if quote == '"':
        for base in (own_dir, src):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                rel = os.path.relpath(path, src)
                if rel.startswith(".."):
                    return None
                first = rel.split(os.sep)[0]
                return first if first in folders else None
    # Not found (or <...>): judge by the path as written.
    first = name.split("/")[0]
    return first if first in folders else None


def forbidden(folder, file_name):
    """The folders whose headers a file in `folder` may not include."""
    if folder == CORE:
        return lambda f: f != CORE
    if folder in NUMERIC and not file_name.endswith(DIALOGUE_SUFFIXES):
        return lambda f: f in FRONT_ENDS
    if folder in ALLOWED:
        return lambda f: f not in ALLOWED[folder]
    return lambda f: False


def violations(src):
    """Yields (path, line number, include, reason) for every offending include."""
    src = os.path.abspath(src)
    folders = set(FRONT_ENDS + NUMERIC + (CORE,))
    folders.update(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        for own_dir, _, files in sorted(os.walk(top)):
            for file_name in sorted(files):
                rule = forbidden(folder, file_name)
                if rule is None or not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(own_dir, file_name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        if XLIB.match(m.group(2)) and folder != XLIB_FOLDER:
                            reason = f"only {XLIB_FOLDER}/ includes Xlib headers"
                            yield os.path.relpath(path, os.path.dirname(src)), number, m.group(2), reason
                            continue
                        if WIN32.match(m.group(2)) and folder != WIN32_FOLDER:
                            reason = f"only {WIN32_FOLDER}/ includes windows.h"
                            yield os.path.relpath(path, os.path.dirname(src)), number, m.group(2), reason
                            continue
                        target = included_folder(src, own_dir, m.group(1), m.group(2), folders)
                        if target is not None and rule(target):
                            if folder == CORE:
                                reason = "the core includes only core headers"
                            elif folder in ALLOWED:
                                reason = f"{folder}/ includes only {', '.join(ALLOWED[folder])} headers"
                            else:
                                reason = f"only *_menu files of {folder}/ include {target}/ headers"
                            yield os.path.relpath(path, os.path.dirname(src)), number, m.group(2), reason


# What each library brings with it (the target_link_libraries of the top
# CMakeLists.txt): a test linking one needs none of these listed beside it.
BRINGS = {
    CORE: (),
    "console": (CORE,),
    "lattice": ("console", CORE),
    "setup": ("lattice", "console", CORE),
    "scaling": ("lattice", "console", CORE),
    "maps": ("lattice", "console", CORE),
    "winfront": ("console", CORE),
    "x11": ("winfront", "console", CORE),
    "win32": ("winfront", "console", CORE),
}
# The order of the folders in a group's name, as in `maps_x11`.
GROUP_ORDER = (CORE, "console", "lattice", "setup", "scaling", "maps", "winfront", "x11", "win32")
DRIVER = "driver"
NO_LIBRARY = "NONE"
TABLE_ENTRY = re.compile(r"^\s*set\(\s*(\w+)((?:\s+[^\s)]+)*)\s*\)", re.MULTILINE)


def link_table(cmake_text):
    """{test: group} from the TESTS_LINKING_<group> lists, and the groups named."""
    lists = {m.group(1): m.group(2).split() for m in TABLE_ENTRY.finditer(cmake_text)}
    groups = lists.get("TEST_LINK_GROUPS", [])
    table = {}
    for group in groups:
        for test in lists.get(f"TESTS_LINKING_{group}", []):
            table[test] = group
    return table, groups


def included_folders(src, tests, path, seen=None):
    """The folders of ours that a test file includes, through the test headers too."""
    seen = set() if seen is None else seen
    if path in seen:
        return set()
    seen.add(path)
    folders = set(GROUP_ORDER + (DRIVER,))
    found = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m:
                continue
            # Xlib's and Windows' own headers need the library that links them.
            if XLIB.match(m.group(2)):
                found.add(XLIB_FOLDER)
                continue
            if WIN32.match(m.group(2)):
                found.add(WIN32_FOLDER)
                continue
            if m.group(1) == '"' and os.path.isfile(os.path.join(tests, m.group(2))):
                found |= included_folders(src, tests, os.path.join(tests, m.group(2)), seen)
                continue
            target = included_folder(src, tests, m.group(1), m.group(2), folders)
            if target is not None:
                found.add(target)
    return found


def needed_group(folders):
    """The link group that covers `folders`: DRIVER, NO_LIBRARY or e.g. `maps_x11`."""
    if DRIVER in folders:
        return DRIVER
    top = [f for f in GROUP_ORDER if f in folders and not any(f in BRINGS[o] for o in folders)]
    return "_".join(top) if top else NO_LIBRARY


def table_disagreements(src, tests):
    """Yields (test, reason) for every test whose row disagrees with its includes."""
    with open(os.path.join(tests, "CMakeLists.txt"), encoding="utf-8") as f:
        table, groups = link_table(f.read())
    for file_name in sorted(os.listdir(tests)):
        if not (file_name.startswith("test_") and file_name.endswith(".cpp")):
            continue
        test = file_name[: -len(".cpp")]
        needed = needed_group(included_folders(src, tests, os.path.join(tests, file_name)))
        listed = table.get(test, DRIVER)
        if listed == needed:
            continue
        if listed == DRIVER:
            yield test, f"links the whole driver but includes no driver header: list it under {needed}"
        elif needed == DRIVER:
            yield test, f"includes a driver header but is listed under {listed}: leave it out of the table"
        elif needed not in groups:
            yield test, f"listed under {listed}, its includes need {needed}, a group the table lacks"
        else:
            yield test, f"listed under {listed}, its includes need {needed}"


def check(src, tests=None):
    found = list(violations(src))
    for path, number, name, reason in found:
        print(f"{path}:{number}: includes {name}: {reason}")
    sys.stdout.flush()
    if found:
        print(f"{len(found)} include(s) cross a layer", file=sys.stderr)
    rows = list(table_disagreements(src, tests)) if tests else []
    for test, reason in rows:
        print(f"tests/CMakeLists.txt: {test}: {reason}")
    sys.stdout.flush()
    if rows:
        print(f"{len(rows)} test(s) link other libraries than their includes need", file=sys.stderr)
    return 1 if found or rows else 0


LINK_TABLE_CASE = """\
set(TEST_LINK_GROUPS NONE core lattice scaling x11 maps_x11)
set(TESTS_LINKING_NONE test_harness_only test_display_listed_none)
set(TESTS_LINKING_x11 test_display_listed_x11)
set(TESTS_LINKING_core
    test_store test_store_via_helper test_console_in_core)
set(TESTS_LINKING_lattice test_window_only)
set(TESTS_LINKING_scaling
    test_niggli_too_high test_scale_below_lattice test_menu_listed test_two_numeric)
set(TESTS_LINKING_maps_x11 test_maps_window)
"""


def self_test():
    # (file, its text, whether it must be reported)
    cases = [
        ("core/store.hpp", '#include "core/records.hpp"\n#include <vector>\n', False),
        ("core/records.hpp", '#include "fixed_text.hpp"\n', False),
        ("core/fixed_text.hpp", "#pragma once\n", False),
        ("core/session.hpp", '#include "console/console.hpp"\n', True),
        ("core/bad_angle.cpp", "#include <driver/startup.hpp>\n", True),
        ("core/bad_numeric.cpp", '#include "lattice/niggli.hpp"\n', True),
        ("core/bad_relative.cpp", '#include "../console/console.hpp"\n', True),
        ("core/commented.cpp", '// #include "console/console.hpp"\n', False),
        ("console/console.hpp", '#include "core/session.hpp"\n', False),
        ("lattice/niggli.hpp", '#include "core/records.hpp"\n', False),
        ("lattice/niggli.cpp", '  #  include "console/dialogue.hpp"\n', True),
        ("lattice/niggli_menu.cpp", '#include "console/dialogue.hpp"\n', False),
        ("lattice/lattice_menu.hpp", '#include "console/console.hpp"\n', False),
        ("setup/writer.cpp", '#include "lattice/niggli.hpp"\n', False),
        ("scaling/scale.cpp", '#include "driver/startup.hpp"\n', True),
        ("maps/powder.cpp", '#include "x11/window.hpp"\n', True),
        ("maps/menu.cpp", '#include "console/plot.hpp"\n', True),
        ("driver/main_menu.cpp", '#include "lattice/niggli.hpp"\n', False),
        ("driver/kit_main.cpp", '#include "x11/xlib_kit.hpp"\n', False),
        ("driver/bad_xlib.cpp", "#include <X11/Xlib.h>\n", True),
        ("winfront/window_console.cpp", '#include "console/console.hpp"\n#include "core/session.hpp"\n', False),
        ("winfront/gui_kit.hpp", "#include <string>\n", False),
        ("winfront/kit_plot.cpp", '#include "winfront/gui_kit.hpp"\n', False),
        ("winfront/bad_driver.cpp", '#include "driver/startup.hpp"\n', True),
        ("winfront/bad_x11.cpp", '#include "x11/xlib_kit.hpp"\n', True),
        ("winfront/bad_xlib.cpp", "#include <X11/Xlib.h>\n", True),
        ("winfront/bad_numeric.cpp", '#include "maps/maps.hpp"\n', True),
        ("x11/xlib_kit.cpp", '#include <X11/Xlib.h>\n#include "winfront/gui_kit.hpp"\n', False),
        ("x11/bad_driver.cpp", '#include "driver/startup.hpp"\n', True),
        ("win32/win32_kit.cpp", '#include <windows.h>\n#include "winfront/gui_kit.hpp"\n', False),
        ("win32/bad_driver.cpp", '#include "driver/startup.hpp"\n', True),
        ("win32/bad_xlib.cpp", "#include <X11/Xlib.h>\n", True),
        ("x11/bad_windows.cpp", "#include <windows.h>\n", True),
        ("console/bad_windows.cpp", "#include <Windows.h>\n", True),
        ("console/files.cpp", "#include <fileapi.h>\n#include <io.h>\n", False),
        ("driver/win_main.cpp", '#include "win32/win32_kit.hpp"\n', False),
        ("driver/bad_wingdi.cpp", "#include <wingdi.h>\n", True),
        ("winfront/bad_win32.cpp", '#include "win32/win32_kit.hpp"\n', True),
        ("maps/bad_win32.cpp", '#include "win32/win32_kit.hpp"\n', True),
    ]
    # (file in tests/, its text, whether its row in LINK_TABLE_CASE must be
    # flagged); the helper headers are never rows themselves.
    test_cases = [
        ("plain_helper.hpp", "#include <string>\n", False),
        ("store_helper.hpp", '#include "core/store.hpp"\n', False),
        ("driver_helper.hpp", '#include "store_helper.hpp"\n#include "driver/main_menu.hpp"\n', False),
        ("display_helper.hpp", "#include <X11/Xlib.h>\n", False),
        ("test_harness_only.cpp", '#include "plain_helper.hpp"\n', False),
        ("test_display_listed_none.cpp", '#include "display_helper.hpp"\n', True),
        ("test_display_listed_x11.cpp", '#include "display_helper.hpp"\n', False),
        ("test_store.cpp", '#include "core/store.hpp"\n', False),
        ("test_store_via_helper.cpp", '#include "store_helper.hpp"\n', False),
        ("test_console_in_core.cpp", '#include "core/store.hpp"\n#include "console/console.hpp"\n', True),
        ("test_niggli_too_high.cpp", '#include "lattice/niggli.hpp"\n', True),
        ("test_scale_below_lattice.cpp", '#include "lattice/niggli.hpp"\n#include "scaling/scale.cpp"\n', False),
        ("test_maps_window.cpp", '#include "maps/powder.cpp"\n#include "x11/xlib_kit.cpp"\n', False),
        ("test_window_only.cpp", '#include "x11/xlib_kit.cpp"\n', True),
        ("test_two_numeric.cpp", '#include "setup/writer.cpp"\n#include "scaling/scale.cpp"\n', True),
        ("test_menu_listed.cpp", '#include "driver_helper.hpp"\n', True),
        ("test_menu_unlisted.cpp", '#include "driver/main_menu.cpp"\n', False),
        ("test_unlisted_no_driver.cpp", '#include "maps/powder.cpp"\n', True),
        ("test_unlisted_helper_only.cpp", '#include "plain_helper.hpp"\n', True),
    ]
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for name, text, _ in cases:
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        reported = {path.split("/", 1)[1] for path, _, _, _ in violations(src)}
        failures = 0
        for name, _, expected in cases:
            if (name in reported) != expected:
                print(f"self-test: {name} {'not ' if expected else ''}reported", file=sys.stderr)
                failures += 1
        tests = os.path.join(root, "tests")
        os.makedirs(tests)
        with open(os.path.join(tests, "CMakeLists.txt"), "w") as f:
            f.write(LINK_TABLE_CASE)
        for name, text, _ in test_cases:
            with open(os.path.join(tests, name), "w") as f:
                f.write(text)
        flagged = {test + ".cpp" for test, _ in table_disagreements(src, tests)}
        for name, _, expected in test_cases:
            if name.startswith("test_") and (name in flagged) != expected:
                print(f"self-test: row of {name} {'not ' if expected else ''}flagged", file=sys.stderr)
                failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(check(*sys.argv[1:]))
