#!/usr/bin/env python3
"""Runs the kbxhost suite with pytest, as CTest does; exits 77 (skipped)
with a line that says what to install when pytest or NumPy is missing.

    run_pytest.py [--skip WHY | PYTEST ARGS...]
"""
import importlib.util
import os
import sys

if sys.argv[1:2] == ["--skip"]:
    print(f"kbxhost suite skipped: {sys.argv[2]}", file=sys.stderr)
    sys.exit(77)

missing = [f"{module} (Debian: {package})" for module, package in (("pytest", "python3-pytest"),
                                                                    ("numpy", "python3-numpy"))
           if importlib.util.find_spec(module) is None]
if missing:
    print(f"kbxhost suite skipped: {', '.join(missing)} not installed for {sys.executable}; "
          "scripts/setup.sh installs them", file=sys.stderr)
    sys.exit(77)

import pytest  # noqa: E402 (only once it is known to be there)

here = os.path.dirname(os.path.abspath(__file__))
# exit status 5 (no test ran) fails like any other non-zero status
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", here, *sys.argv[1:]]))
