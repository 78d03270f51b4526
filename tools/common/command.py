"""How every script under tools/ ends, and what it says of a Debian package its Python lacks."""

import os
import signal
import sys

# Debian's python3-* packages serve this interpreter alone, not a python3 earlier on PATH (a pyenv,
# a virtualenv).
DEBIAN_PYTHON = "/usr/bin/python3"


def missing_module(module, package):
    """Why this interpreter cannot import `module`, and what to do: install Debian's `package`, or
    run the script with the interpreter it serves."""
    message = f"{module} is missing from {sys.executable}"
    if os.path.realpath(sys.executable) == os.path.realpath(DEBIAN_PYTHON) or not os.path.exists(DEBIAN_PYTHON):
        return f"{message} (apt-get install {package})"
    return f"{message}: run it with {DEBIAN_PYTHON}, which Debian's {package} serves"


def run_tool(main):
    """Exits with main's status. A reader that stops early (`| head`) ends the script as it ends
    any command-line tool, by SIGPIPE, instead of with a traceback."""
    try:
        try:
            status = main()
        finally:
            sys.stdout.flush()  # the broken pipe shows here when main printed less than a buffer
    except BrokenPipeError:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    sys.exit(status)
