# SPDX-License-Identifier: MIT
"""A 64 KiB tmpfs, filled up, for the tests of what a full disk does; the
test is skipped where none can be mounted (no privilege for it)."""
import subprocess


def mount_full_tmpfs(test, directory, timeout=120):
    """Mounts a full tmpfs on `directory` (made if need be) for the length of
    `test`, unmounted by its cleanup, before its directory goes."""
    directory.mkdir(exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(directory)],
                             capture_output=True, timeout=timeout)
    if mounted.returncode != 0:
        test.skipTest(f"no 64 KiB tmpfs to fill (mount: {mounted.stderr.decode().strip()})")
    test.addCleanup(subprocess.run, ["umount", str(directory)], check=True, capture_output=True, timeout=timeout)


def fill(directory):
    """Writes into `directory` until no byte more fits."""
    with open(directory / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"x" * 1024)
        except OSError:
            pass  # full
