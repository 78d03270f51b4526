"""A program's stderr on a pseudo-terminal, as a user at a terminal sees it."""

import os
import pty
import subprocess


def run_on_terminal(args, stdout, on_output=lambda shown, process: None):
    """Runs args with stderr on a new pseudo-terminal until it closes; on_output(shown, process)
    hears of everything shown so far as it arrives. Returns the process, waited for, and the text."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(args, stdout=stdout, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
        on_output(shown, process)
    os.close(controller)
    return process, shown.decode()
