"""The blocking client: one connection to a front end's control socket."""

from __future__ import annotations

import errno
import itertools
import socket
import threading
import time
from types import TracebackType
from typing import Any, Dict, Iterator, List, Optional, Type

from . import _finding, _wire
from .errors import FrontEndGone, FrontEndSilent, raise_for


def connect(target: str = "app", timeout: float = _wire.DEFAULT_TIMEOUT) -> "Client":
    """Connects to the front end the target names, found as k740ctl finds it.

    ``target`` is ``"app"`` (the one running), ``"app:PORT"`` (the one holding PORT, by its path
    or its /dev name) or ``"unix:PATH"`` (the one whose socket is at PATH). ``timeout`` is how
    long, in seconds, the front end may take over what it answers by itself; what waits for the
    instrument has the front end's own 10 s on top. A socket left by a killed front end is
    removed on the way; one that does not answer within ``timeout`` is passed over.
    Raises NotFound, or FrontEndSilent when the only front ends found do not answer.
    """
    path = _finding.find_socket(target, lambda found: _probe(found, timeout))
    try:
        return Client(path, timeout)
    except OSError as error:
        raise _finding.connect_error(path, error) from None


def _probe(path: str, timeout: float) -> Dict[str, Any]:
    with Client(path, timeout) as candidate:
        return candidate.state()


class _Lines:
    """A connected socket read a line at a time, each wait bounded by a deadline."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._socket: Optional[socket.socket] = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise
        self._input = bytearray()

    @property
    def closed(self) -> bool:
        return self._socket is None

    def send(self, line: bytes) -> None:
        if self._socket is None:
            raise FrontEndGone(_wire.GONE_TEXT)
        try:
            self._socket.sendall(line)
        except OSError as error:  # EPIPE, ECONNRESET: the front end closed its end
            self.close()
            raise FrontEndGone(_wire.GONE_TEXT) from error

    def next_line(self, deadline: float) -> Optional[bytes]:
        """The next line; None once the front end has closed its end. Raises FrontEndSilent
        when nothing whole came before the deadline (time.monotonic())."""
        while True:
            end = self._input.find(b"\n")
            if end >= 0:
                line = bytes(self._input[:end])
                del self._input[: end + 1]
                return line
            if self._socket is None:
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                raise FrontEndSilent(_wire.silent_text(self.path))
            self._socket.settimeout(left)
            try:
                chunk = self._socket.recv(65536)
            except socket.timeout:
                continue
            except OSError as error:
                if error.errno != errno.ECONNRESET:
                    raise
                chunk = b""
            if not chunk:
                self.close()
                return None
            self._input += chunk
            if len(self._input) > _wire.MAX_LINE_BYTES:
                self.close()
                raise FrontEndGone(f"the front end at {self.path} sent a line beyond reason")

    def close(self) -> None:
        if self._socket is not None:
            self._socket.close()
            self._socket = None


class Client:
    """One connection to a front end. Usable as a context manager; safe to share between
    threads (one request at a time is on the wire for it)."""

    def __init__(self, path: str, timeout: float = _wire.DEFAULT_TIMEOUT) -> None:
        """Connects to the socket at ``path``; raises OSError when it cannot be reached.
        :func:`connect` finds the path from a target."""
        self.timeout = timeout
        self._lines = _Lines(path)
        self._ids = itertools.count(1)
        self._lock = threading.Lock()
        self._watches: List["Watch"] = []

    @property
    def path(self) -> str:
        """The front end's socket."""
        return self._lines.path

    def __enter__(self) -> "Client":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Closes the connection and every watch opened through it."""
        for watch in self._watches:
            watch.close()
        self._watches.clear()
        self._lines.close()

    def state(self) -> Dict[str, Any]:
        """The front end's state: ``connection``, ``watching``, ``port``, ``controller``,
        ``gas``, ``units``, ``full_scale``, ``flow``, ``setpoint``, ``flow_percent``,
        ``setpoint_percent``, ``link`` and ``board_state``."""
        state: Dict[str, Any] = self._ask({"op": "state"})["state"]
        return state

    def setpoint(self, value: Optional[float] = None, percent: Optional[float] = None) -> float:
        """Sets the setpoint, in the gas units (``value``) or in percent of full scale
        (``percent``): exactly one. Returns the setpoint in percent once the instrument has
        taken it. One outside 0 to 100 % of full scale is refused with the setpoint rule's
        reason."""
        return float(self._ask(_wire.setpoint_request(value, percent))["setpoint_percent"])

    def command(self, text: str) -> str:
        """Sends a command to the instrument and returns its answer. What the command window
        refuses (a change of the link's rate, a binary reading, ...) is refused, never sent."""
        return str(self._ask({"op": "command", "text": text})["reply"])

    def watch(self, interval_ms: int = 1000) -> "Watch":
        """The front end's state every ``interval_ms`` (50 to 86400000), on a connection of its
        own: iterate over it for state dicts. The iteration ends (without an exception) when
        the front end goes away; close the watch, or the client, to stop it sooner."""
        watch = Watch(self.path, interval_ms, self.timeout)
        self._watches = [w for w in self._watches if not w.closed]
        self._watches.append(watch)
        return watch

    def _ask(self, request: Dict[str, Any]) -> Dict[str, Any]:
        with self._lock:
            request_id = next(self._ids)
            self._lines.send(_wire.encode({**request, "id": request_id}))
            deadline = time.monotonic() + _wire.reply_wait(request, self.timeout)
            while True:
                line = self._lines.next_line(deadline)
                if line is None:
                    raise FrontEndGone(_wire.GONE_TEXT)
                reply = _wire.decode(line)
                if reply is None or not _wire.is_reply(reply):
                    continue
                # A reply without an id answers a line the front end could not read: with one
                # request at a time on the wire, this one. Another id is a late reply to a
                # request given up on.
                if reply.get("id", request_id) == request_id:
                    return raise_for(reply)


class Watch(Iterator[Dict[str, Any]]):
    """The rows of a watch: each the front end's state. Ends when the front end goes away."""

    def __init__(self, path: str, interval_ms: int, timeout: float) -> None:
        self._timeout = timeout
        try:
            self._lines = _Lines(path)
        except OSError as error:
            raise _finding.connect_error(path, error) from None
        try:
            # The interval as the front end took it: rows come that often.
            self._interval = float(self._start(interval_ms)["interval_ms"]) / 1000.0
        except BaseException:
            self.close()
            raise

    def _start(self, interval_ms: int) -> Dict[str, Any]:
        self._lines.send(_wire.encode({**_wire.watch_request(interval_ms), "id": 0}))
        deadline = time.monotonic() + self._timeout
        while True:
            line = self._lines.next_line(deadline)
            if line is None:
                raise FrontEndGone(_wire.GONE_TEXT)
            reply = _wire.decode(line)
            if reply is not None and _wire.is_reply(reply):
                return raise_for(reply)

    @property
    def closed(self) -> bool:
        return self._lines.closed

    def __iter__(self) -> "Watch":
        return self

    def __next__(self) -> Dict[str, Any]:
        while True:
            if self._lines.closed:
                raise StopIteration
            # A row comes every interval; one much later means a front end stopped or hung.
            deadline = time.monotonic() + self._interval + self._timeout
            line = self._lines.next_line(deadline)
            if line is None:
                raise StopIteration
            state = _wire.watch_row_state(line)
            if state is not None:
                return state

    def __enter__(self) -> "Watch":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Stops the watch: its connection is closed."""
        self._lines.close()
