"""How every script under tools/ ends."""

import os
import signal
import sys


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
