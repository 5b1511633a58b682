"""Locks held as apt and dpkg hold theirs: fcntl write locks on whole files,
which their frontends wait for."""
import contextlib
import fcntl
import os
import threading


def let_go(held):
    """Closes each descriptor of the list HELD, which lets go of its lock; a second call finds none."""
    while held:
        os.close(held.pop())


@contextlib.contextmanager
def held(paths, seconds):
    """Holds a write lock on each of PATHS (made where missing) from now for
    SECONDS, or until the block ends if that is sooner."""
    descriptors = []
    try:
        for path in paths:
            descriptors.append(os.open(path, os.O_RDWR | os.O_CREAT, 0o640))
            fcntl.lockf(descriptors[-1], fcntl.LOCK_EX)
        timer = threading.Timer(seconds, let_go, [descriptors])
        timer.start()
        try:
            yield
        finally:
            timer.cancel()
    finally:
        let_go(descriptors)
