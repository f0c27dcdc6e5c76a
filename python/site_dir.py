"""Where Python modules go under an install prefix, relative to it, as this
interpreter searches them: Debian's own folder for /usr (where python3-*
packages put theirs), its dist-packages for /usr/local, and the prefix's
site-packages elsewhere (~/.local gives the user's site folder).

    site_dir.py PREFIX
"""
import os
import sys
import sysconfig

prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    scheme, base = "deb_system", prefix
elif prefix == "/usr/local" and "posix_local" in schemes:
    scheme, base = "posix_local", "/usr"  # which adds the local/ itself
else:
    scheme, base = "posix_prefix", prefix
site = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})
print(os.path.relpath(site, prefix), end="")
