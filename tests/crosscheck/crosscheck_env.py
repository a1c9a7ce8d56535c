"""Imported first by every check: a check started with another Python
(one without Debian's python3-argon2) re-runs itself under /usr/bin/python3."""
import os
import sys

try:
    import argon2  # noqa: F401
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise
