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

    check_layering.py SRC_DIR    report each offending include; status 1 if any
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


def check(src):
    found = list(violations(src))
    for path, number, name, reason in found:
        print(f"{path}:{number}: includes {name}: {reason}")
    if found:
        print(f"{len(found)} include(s) cross a layer", file=sys.stderr)
    return 1 if found else 0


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
        return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
