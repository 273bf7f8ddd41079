"""Real headless front ends on simulated instruments, for the client's tests.

The programs come from K740_APP_PATH and K740_SIM_PATH (CTest gives them). Each test class keeps
its front ends and their sockets in a runtime folder of its own.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from typing import Any, Callable, Dict, Iterator, Optional, Type, Union

import k740

# Generous: the machine may be busy with builds.
START_DEADLINE = 60.0
CONDITION_DEADLINE = 30.0
POLL_INTERVAL = 0.05


def program(variable: str) -> str:
    path = os.environ.get(variable, "")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} names no program ({path!r}): set it to the built one")
    return path


def use_private_runtime(case: Type[unittest.TestCase]) -> str:
    """Gives the test class (from its setUpClass) a runtime and a configuration folder of its
    own, through which its front ends and clients find each other."""
    folder = tempfile.mkdtemp(prefix="k740-py-")
    saved = {name: os.environ.get(name) for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME")}
    os.environ["XDG_RUNTIME_DIR"] = folder
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "config")

    def restore() -> None:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        shutil.rmtree(folder, ignore_errors=True)

    case.addClassCleanup(restore)
    return folder


def wait_for(condition: Callable[[], Any], what: str, deadline: float = CONDITION_DEADLINE) -> Any:
    """Polls until the condition gives something true, and returns it."""
    until = time.monotonic() + deadline
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > until:
            raise AssertionError(f"{what}: not within {deadline} s")
        time.sleep(POLL_INTERVAL)


class FrontEnd:
    """A simulated controller on a pseudo-terminal and a headless k740 serving it."""

    def __init__(self) -> None:
        self.sim = subprocess.Popen(
            [program("K740_SIM_PATH"), "--no-announce"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        assert self.sim.stdout is not None
        self.port = self.sim.stdout.readline().decode().strip()
        # Whatever else it prints must not fill the pipe and stall it.
        self._drain = threading.Thread(target=self.sim.stdout.read, daemon=True)
        self._drain.start()
        environment = {
            name: value
            for name, value in os.environ.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY")
        }
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [program("K740_APP_PATH"), "--headless", self.port],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=self.errors,
            env=environment,
        )
        self.socket_path = os.path.join(
            os.environ["XDG_RUNTIME_DIR"], "k740", f"app-{self.process.pid}.sock"
        )
        try:
            wait_for(self._serving, "the front end never served", START_DEADLINE)
        except BaseException:
            self.stop()
            raise

    def _serving(self) -> bool:
        if self.process.poll() is not None:
            self.errors.seek(0)
            raise AssertionError(f"the front end ended: {self.errors.read().decode()}")
        return self.state_now() is not None

    def state_now(self) -> Optional[Dict[str, Any]]:
        """Its state once connected with the active gas's range read (units and full scale
        come in replies of their own), else None."""
        try:
            with k740.Client(self.socket_path) as client:
                state = client.state()
        except (OSError, k740.Error):
            return None
        ready = (
            state["connection"] == "connected" and state["units"] == "SLM"
            and state["full_scale"] == 10
        )
        return state if ready else None

    def kill(self) -> None:
        """Ends it as a crash would: its socket is left behind."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.kill()
        self.sim.terminate()
        self.sim.wait(30)
        self._drain.join(30)
        for stream in (self.sim.stdin, self.sim.stdout, self.errors):
            if stream is not None:
                stream.close()


def start_front_end(case: Union[unittest.TestCase, Type[unittest.TestCase]]) -> FrontEnd:
    """A front end that the test (or the class, from setUpClass) stops when it ends."""
    front_end = FrontEnd()
    cleanup = case.addClassCleanup if isinstance(case, type) else case.addCleanup
    cleanup(front_end.stop)
    return front_end


def first_row(rows: Iterator[Dict[str, Any]], condition: Callable[[Dict[str, Any]], bool],
              what: str, deadline: float = CONDITION_DEADLINE) -> Dict[str, Any]:
    """The first watch row that meets the condition, within the deadline."""
    until = time.monotonic() + deadline
    for row in rows:
        if condition(row):
            return row
        if time.monotonic() > until:
            break
    raise AssertionError(f"{what}: not within {deadline} s")
