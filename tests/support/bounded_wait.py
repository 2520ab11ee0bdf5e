# SPDX-License-Identifier: MIT
"""Waiting with a deadline, for the tests that watch another process."""
import time


def wait_until(what, condition, timeout=120.0, interval=0.05):
    """Polls `condition` until it gives something true, and gives that;
    fails loudly at the deadline instead of hanging."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {timeout} s")
        time.sleep(interval)
