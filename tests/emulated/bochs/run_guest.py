#!/usr/bin/env python3
"""Runs the AVX-512 unit tests on a processor without AVX-512: boots a Debian cloud kernel under
Bochs with a Skylake-X model, whose /init runs the static test binary, and passes only if every
selected test passed there. The kernel and the ISO are kept in the cache directory.

Exit status: 0 passed, 1 failed, 77 skipped (the host runs the tests natively, or, outside CI, a
tool or the kernel is missing). `run_guest.py --fetch-kernel --cache DIR` only fetches the kernel;
`--self-test` checks the verdict on made-up serial logs.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
HIDE_SWITCH = "VORN_TESTS_HIDE_AVX512"
NATIVE_LINE = "the AVX-512 variants run here"
# Debian's meta-package of the cloud kernel names the current one.
KERNEL_META = "linux-image-cloud-amd64"
BOCHS_BIOS = Path("/usr/share/bochs/BIOS-bochs-latest")
VGA_BIOS = Path("/usr/share/vgabios/vgabios.bin")
TERMINAL_DISPLAY = Path("/usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so")
# Bochs 2.7 reports the wrong compact XSAVE size: without these the kernel turns XSAVE off and
# every AVX instruction faults. clearcpuid takes X86_FEATURE_XSAVEC (321) and XSAVES (323).
KERNEL_ARGS = "console=ttyS0,115200 quiet noxsaves clearcpuid=321,323"
END_LINE = "vorn-init: the tests ended:"
GUEST_TESTS = "avx512-tests"
GUEST_MEMORY_MIB = 512
ISO = "guest.iso"
SERIAL_LOG = "serial.log"
BOCHS_LOG = "bochs.log"
CPU_MODEL = "corei7_skylake_x"
# What the test needs, with the Debian package that brings it.
TOOLS = {"bochs": "bochs", "script": "bsdutils", "grub-mkrescue": "grub-pc-bin", "xorriso": "xorriso",
         "mformat": "mtools", "apt-get": "apt", "dpkg-deb": "dpkg"}
FILES = {BOCHS_BIOS: "bochsbios", VGA_BIOS: "vgabios", TERMINAL_DISPLAY: "bochs-term",
         Path("/usr/lib/grub/i386-pc"): "grub-pc-bin"}


class Skip(Exception):
    """Something the test needs is missing on this machine."""


def in_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def avx512_hidden():
    return os.environ.get(HIDE_SWITCH, "") not in ("", "0")


def runs_natively(vorn_target):
    out = subprocess.run([vorn_target], capture_output=True, text=True, check=True).stdout
    return NATIVE_LINE in out and not avx512_hidden()


def missing_tools():
    lacking = [f"{tool} (Debian package {package})" for tool, package in TOOLS.items() if shutil.which(tool) is None]
    lacking += [f"{path} (Debian package {package})" for path, package in FILES.items() if not path.exists()]
    return lacking


def run_quietly(command, **kwargs):
    """Runs command; on failure, raises with what it printed."""
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def current_kernel_package():
    out = run_quietly(["apt-cache", "depends", KERNEL_META])
    found = re.search(r"Depends: (linux-image-\S+)", out)
    if not found:
        raise RuntimeError(f"apt-cache depends {KERNEL_META} names no kernel:\n{out}")
    return found.group(1)


def fetch_kernel(cache):
    """The cached kernel, downloaded with apt-get and unpacked with dpkg-deb the first time."""
    kernel = cache / "vmlinuz"
    if kernel.exists():
        return kernel
    cache.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=cache) as work:
        try:
            package = current_kernel_package()
            run_quietly(["apt-get", "download", package], cwd=work)
        except (RuntimeError, FileNotFoundError) as error:
            raise Skip(f"cannot download the guest's kernel ({error})") from error
        deb = next(Path(work).glob("*.deb"))
        unpacked = Path(work) / "unpacked"
        run_quietly(["dpkg-deb", "-x", str(deb), str(unpacked)])
        image = next((unpacked / "boot").glob("vmlinuz-*"))
        shutil.copyfile(image, kernel.with_suffix(".part"))
        kernel.with_suffix(".part").rename(kernel)
        (cache / "kernel.txt").write_text(deb.name + "\n")
    return kernel


def cpio_entry(name, mode, data=b"", rdev=(0, 0)):
    """One member of a newc cpio archive, the format the kernel unpacks as its initramfs."""
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08x" % field for field in fields)

    def padded(chunk, start):
        return chunk + b"\0" * (-(start + len(chunk)) % 4)

    head = padded(header + name_bytes, 0)
    return head + padded(data, len(head))


def initramfs(init, tests):
    members = [
        cpio_entry("dev", 0o040755),
        cpio_entry("dev/console", 0o020600, rdev=(5, 1)),
        cpio_entry("proc", 0o040755),
        cpio_entry("tmp", 0o041777),
        cpio_entry("init", 0o100755, init.read_bytes()),
        cpio_entry(GUEST_TESTS, 0o100755, tests.read_bytes()),
        cpio_entry("TRAILER!!!", 0),
    ]
    return b"".join(members)


def grub_config(test_args):
    # Everything after "--" goes to /init, which passes it to the tests.
    return ("set timeout=0\n"
            "menuentry vorn {\n"
            f"  linux /boot/vmlinuz {KERNEL_ARGS} -- {' '.join(test_args)}\n"
            "  initrd /boot/initrd.img\n"
            "}\n")


def build_iso(cache, kernel, init, tests, test_args):
    """The boot ISO, rebuilt only when the kernel, a binary or the arguments change."""
    ramdisk = initramfs(init, tests)
    config = grub_config(test_args)
    key = hashlib.sha256(kernel.read_bytes() + ramdisk + config.encode()).hexdigest()
    iso = cache / ISO
    key_file = cache / f"{ISO}.key"
    if iso.exists() and key_file.exists() and key_file.read_text() == key:
        return iso
    tree = cache / "iso"
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "boot" / "grub").mkdir(parents=True)
    shutil.copyfile(kernel, tree / "boot" / "vmlinuz")
    (tree / "boot" / "initrd.img").write_bytes(ramdisk)
    (tree / "boot" / "grub" / "grub.cfg").write_text(config)
    run_quietly(["grub-mkrescue", "-o", str(iso), str(tree)])
    shutil.rmtree(tree)
    key_file.write_text(key)
    return iso


# Bochs runs in the run directory, beside the files it names here.
def bochs_config(iso):
    return "\n".join([
        f"memory: guest={GUEST_MEMORY_MIB}, host={GUEST_MEMORY_MIB}",
        f"cpu: model={CPU_MODEL}, count=1",
        "clock: sync=none",
        f"romimage: file={BOCHS_BIOS}",
        f"vgaromimage: file={VGA_BIOS}",
        f"ata0-master: type=cdrom, path={iso}, status=inserted",
        "boot: cdrom",
        f"com1: enabled=1, mode=file, dev={SERIAL_LOG}",
        # Debian's Bochs has no headless display: the terminal one draws into script's pty.
        "display_library: term",
        "mouse: enabled=0",
        f"log: {BOCHS_LOG}",
        "panic: action=fatal",
        "error: action=report",
        "info: action=ignore",
        "debug: action=ignore",
        "",
    ])


def stop(process):
    """Kills script and Bochs, which runs in the session of script's pty, not in script's group."""
    children = Path(f"/proc/{process.pid}/task/{process.pid}/children")
    bochs = [int(pid) for pid in children.read_text().split()] if children.exists() else []
    for pid in bochs:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def boot(run_dir, timeout):
    """Runs Bochs on the ISO beside run_dir until it exits, the kernel panics or timeout seconds
    pass; returns the serial log and whether Bochs exited by itself."""
    shutil.rmtree(run_dir, ignore_errors=True)
    run_dir.mkdir(parents=True)
    (run_dir / "bochsrc").write_text(bochs_config(f"../{ISO}"))
    # Debian builds Bochs with its debugger, which waits for a command first: continue, then quit.
    (run_dir / "debugger.rc").write_text("c\nq\n")
    serial_log = run_dir / SERIAL_LOG
    with open(run_dir / "terminal.log", "wb") as terminal:
        process = subprocess.Popen(["script", "-q", "-e", "-c", "bochs -q -f bochsrc -rc debugger.rc", "/dev/null"],
                                   cwd=run_dir, stdin=subprocess.DEVNULL, stdout=terminal,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + timeout
        exited = False
        while not exited and time.monotonic() < deadline:
            try:
                process.wait(timeout=5)
                exited = True
            except subprocess.TimeoutExpired:
                if serial_log.exists() and "Kernel panic" in serial_log.read_text(errors="replace"):
                    break
        if not exited:
            stop(process)
    serial = serial_log.read_text(errors="replace") if serial_log.exists() else ""
    return serial, exited


def expected_tests(tests, test_args):
    """How many tests the filter selects, listed natively: listing runs none of them."""
    out = run_quietly([str(tests), "--gtest_list_tests", *test_args])
    return sum(1 for line in out.splitlines() if line.startswith("  "))


def verdict(serial, expected):
    """Why the guest's run did not pass, or None."""
    ending = re.search(re.escape(END_LINE) + r" (.*)", serial)
    if not ending:
        return "the guest never reported the end of the tests"
    if ending.group(1).strip() != "exit status 0":
        return f"the tests ended with {ending.group(1).strip()}"
    skipped = re.search(r"\[  SKIPPED \] (\d+) tests?, listed below", serial)
    if skipped:
        return f"{skipped.group(1)} tests skipped in the guest, which should run AVX-512 (their reasons are above)"
    passed = re.search(r"\[  PASSED  \] (\d+) tests?\.", serial)
    if not passed or int(passed.group(1)) != expected:
        return f"{passed.group(1) if passed else 'no'} tests passed, {expected} were selected"
    return None


def log_tail(path, lines=15):
    """The end of Bochs's log without its reports of the model-specific registers Linux probes."""
    if not path.exists():
        return ""
    kept = [line for line in path.read_text(errors="replace").splitlines() if "MSR: Unknown register" not in line]
    return "\n".join(kept[-lines:])


def run(args):
    if runs_natively(args.vorn_target):
        print(f"skipped: this processor runs the AVX-512 tests natively (ctest -R avx512); "
              f"{HIDE_SWITCH}=1 hides them, and this test then runs them under Bochs")
        return SKIP
    lacking = missing_tools()
    if lacking:
        raise Skip("missing " + ", ".join(lacking))
    test_args = [f"--gtest_filter={args.filter}", "--gtest_print_time=0", "--gtest_color=no"]
    expected = expected_tests(args.tests, test_args)
    kernel = fetch_kernel(args.cache)
    build_iso(args.cache, kernel, args.init, args.tests, test_args)
    print(f"booting {(args.cache / 'kernel.txt').read_text().strip()} under Bochs ({CPU_MODEL}) "
          f"for {expected} tests", flush=True)
    started = time.monotonic()
    run_dir = args.cache / "run"
    serial, exited = boot(run_dir, args.timeout)
    seconds = time.monotonic() - started
    print(serial)
    problem = verdict(serial, expected)
    if problem:
        if not exited:
            problem += f"; Bochs was stopped after {seconds:.0f} s"
        tail = log_tail(run_dir / BOCHS_LOG)
        if tail:
            print(f"Bochs's log ends:\n{tail}")
        print(f"FAILED: {problem} (the guest's logs: {run_dir})", file=sys.stderr)
        return 1
    print(f"passed: {expected} tests under Bochs in {seconds:.0f} s of the host's time")
    return 0


def self_test():
    """The verdict on serial logs of each way a guest's run can end."""
    passed = "[  PASSED  ] 3 tests.\n"
    ended = f"{END_LINE} exit status 0\n"
    cases = [
        ("all passed", passed + ended, None),
        ("a test failed", "[  FAILED  ] 1 test, listed below:\n" + f"{END_LINE} exit status 1\n", "exit status 1"),
        ("killed", f"{END_LINE} killed by signal 4\n", "killed by signal 4"),
        ("no end line", passed, "never reported"),
        ("skipped", "[  PASSED  ] 1 test.\n[  SKIPPED ] 2 tests, listed below:\n" + ended, "2 tests skipped"),
        ("fewer passed", "[  PASSED  ] 2 tests.\n" + ended, "2 tests passed, 3 were selected"),
        ("no summary", ended, "no tests passed"),
    ]
    wrong = [name for name, serial, want in cases
             if (verdict(serial, 3) is None) != (want is None) or (want and want not in verdict(serial, 3))]
    entry = cpio_entry("init", 0o100755, b"abc")
    if len(entry) % 4 or not entry.startswith(b"070701") or b"init\0" not in entry:
        wrong.append("cpio entry")
    for name in wrong:
        print(f"FAILED: {name}", file=sys.stderr)
    print(f"{len(cases) + 1 - len(wrong)} passed, {len(wrong)} failed")
    return 1 if wrong else 0


def absolute(path):
    return Path(path).resolve()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--self-test", action="store_true", help="check the verdict on made-up serial logs")
    parser.add_argument("--cache", type=absolute, help="where the kernel and the ISO are kept")
    parser.add_argument("--fetch-kernel", action="store_true", help="only download the guest's kernel")
    parser.add_argument("--vorn-target", type=absolute, help="vorn-target, which tells whether AVX-512 runs here")
    parser.add_argument("--init", type=absolute, help="the guest's static /init")
    parser.add_argument("--tests", type=absolute, help="the static AVX-512 test binary")
    parser.add_argument("--filter", default="*avx512*", help="the tests' --gtest_filter")
    parser.add_argument("--timeout", type=float, default=540, help="seconds Bochs may run")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.cache is None:
        parser.error("--cache is needed")
    if args.fetch_kernel:
        try:
            print(f"guest kernel: {fetch_kernel(args.cache)}")
            return 0
        except Skip as reason:
            print(reason, file=sys.stderr)
            return 1
    try:
        if not (args.vorn_target and args.init and args.tests):
            parser.error("--vorn-target, --init and --tests are needed to run the tests")
        return run(args)
    except Skip as reason:
        if in_ci():
            print(f"FAILED: {reason}; CI must run this test", file=sys.stderr)
            return 1
        print(f"skipped: {reason}")
        return SKIP


if __name__ == "__main__":
    sys.exit(main())
