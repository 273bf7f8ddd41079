"""The asyncio client: the same requests as coroutines, several at once on one connection.

    async with k740.aio.connect() as fc:
        state = await fc.state()
        async for row in fc.watch(500):
            ...
"""

from __future__ import annotations

import asyncio
import itertools
from types import TracebackType
from typing import Any, Dict, Generator, List, Optional, Type

from . import _finding, _wire
from .client import _probe
from .errors import FrontEndGone, FrontEndSilent, raise_for


def connect(target: str = "app", timeout: float = _wire.DEFAULT_TIMEOUT) -> "Connecting":
    """Connects to the front end the target names, as :func:`k740.connect` does: use it as
    ``async with k740.aio.connect(...) as fc:`` or ``fc = await k740.aio.connect(...)``."""
    return Connecting(target, timeout)


class Connecting:
    """A connection being made: awaited, or entered with ``async with``."""

    def __init__(self, target: str, timeout: float) -> None:
        self._target = target
        self._timeout = timeout
        self._client: Optional[Client] = None

    async def _connect(self) -> "Client":
        loop = asyncio.get_running_loop()
        # Finding asks each socket in turn with blocking waits: kept off the event loop.
        path = await loop.run_in_executor(
            None, _finding.find_socket, self._target, lambda found: _probe(found, self._timeout)
        )
        try:
            reader, writer = await _open(path)
        except OSError as error:
            raise _finding.connect_error(path, error) from None
        return Client(path, reader, writer, self._timeout)

    def __await__(self) -> Generator[Any, None, "Client"]:
        return self._connect().__await__()

    async def __aenter__(self) -> "Client":
        self._client = await self._connect()
        return self._client

    async def __aexit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        if self._client is not None:
            await self._client.close()


async def _open(path: str) -> "tuple[asyncio.StreamReader, asyncio.StreamWriter]":
    return await asyncio.open_unix_connection(path, limit=_wire.MAX_LINE_BYTES)


class Client:
    """One connection to a front end; its requests may run concurrently, each reply matched
    to its request by the id the client sends."""

    def __init__(
        self,
        path: str,
        reader: asyncio.StreamReader,
        writer: asyncio.StreamWriter,
        timeout: float = _wire.DEFAULT_TIMEOUT,
    ) -> None:
        self.path = path
        self.timeout = timeout
        self._writer = writer
        self._ids = itertools.count(1)
        self._pending: Dict[int, "asyncio.Future[Dict[str, Any]]"] = {}
        self._gone = False
        self._watches: List[Watch] = []
        self._receiver = asyncio.ensure_future(self._receive(reader))

    async def __aenter__(self) -> "Client":
        return self

    async def __aexit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        await self.close()

    async def close(self) -> None:
        """Closes the connection and every watch opened through it."""
        for watch in self._watches:
            await watch.aclose()
        self._watches.clear()
        self._receiver.cancel()
        self._writer.close()
        try:
            await self._writer.wait_closed()
        except OSError:
            pass  # closed by the front end already
        self._fail_pending()

    async def state(self) -> Dict[str, Any]:
        """The front end's state, as :meth:`k740.Client.state`."""
        state: Dict[str, Any] = (await self._ask({"op": "state"}))["state"]
        return state

    async def setpoint(
        self, value: Optional[float] = None, percent: Optional[float] = None
    ) -> float:
        """Sets the setpoint, as :meth:`k740.Client.setpoint`; the percent taken."""
        reply = await self._ask(_wire.setpoint_request(value, percent))
        return float(reply["setpoint_percent"])

    async def command(self, text: str) -> str:
        """Sends a command, as :meth:`k740.Client.command`; the instrument's answer."""
        return str((await self._ask({"op": "command", "text": text}))["reply"])

    def watch(self, interval_ms: int = 1000) -> "Watch":
        """The front end's state every ``interval_ms``, on a connection of its own:
        ``async for state in fc.watch(500)``. Ends when the front end goes away."""
        watch = Watch(self.path, interval_ms, self.timeout)
        self._watches = [w for w in self._watches if not w.closed]
        self._watches.append(watch)
        return watch

    async def _ask(self, request: Dict[str, Any]) -> Dict[str, Any]:
        if self._gone:
            raise FrontEndGone(_wire.GONE_TEXT)
        request_id = next(self._ids)
        reply: "asyncio.Future[Dict[str, Any]]" = asyncio.get_running_loop().create_future()
        self._pending[request_id] = reply
        try:
            self._writer.write(_wire.encode({**request, "id": request_id}))
            await self._writer.drain()
        except OSError as error:
            self._pending.pop(request_id, None)
            raise FrontEndGone(_wire.GONE_TEXT) from error
        try:
            answer = await asyncio.wait_for(reply, _wire.reply_wait(request, self.timeout))
        except asyncio.TimeoutError:
            raise FrontEndSilent(_wire.silent_text(self.path)) from None
        finally:
            self._pending.pop(request_id, None)
        return raise_for(answer)

    async def _receive(self, reader: asyncio.StreamReader) -> None:
        try:
            while True:
                line = await reader.readline()
                if not line.endswith(b"\n"):
                    break  # the front end closed its end
                reply = _wire.decode(line)
                if reply is not None and _wire.is_reply(reply):
                    self._deliver(reply)
        except (OSError, ValueError):
            pass  # a reset, or a line beyond reason: the front end is given up
        finally:
            self._fail_pending()

    def _deliver(self, reply: Dict[str, Any]) -> None:
        # A reply without an id answers a line the front end could not read: the oldest
        # request waiting. An id nobody waits for is a late reply to one given up on.
        if "id" in reply:
            waiting = self._pending.get(reply["id"])
        else:
            waiting = next(iter(self._pending.values()), None)
        if waiting is not None and not waiting.done():
            waiting.set_result(reply)

    def _fail_pending(self) -> None:
        self._gone = True
        for waiting in self._pending.values():
            if not waiting.done():
                waiting.set_exception(FrontEndGone(_wire.GONE_TEXT))
        self._pending.clear()


class Watch:
    """The rows of a watch, as an async iterator of state dicts; ends when the front end goes
    away. The watch's request is sent on the first iteration, which raises its refusal."""

    def __init__(self, path: str, interval_ms: int, timeout: float) -> None:
        self._path = path
        self._interval_ms = interval_ms
        self._timeout = timeout
        self._reader: Optional[asyncio.StreamReader] = None
        self._writer: Optional[asyncio.StreamWriter] = None
        self.closed = False

    def __aiter__(self) -> "Watch":
        return self

    async def __anext__(self) -> Dict[str, Any]:
        if self._writer is None and not self.closed:
            await self._start()
        while not self.closed:
            # A row comes every interval; one much later means a front end stopped or hung.
            line = await self._next_line(self._interval_ms / 1000.0 + self._timeout)
            if line is None:
                break
            state = _wire.watch_row_state(line)
            if state is not None:
                return state
        await self.aclose()
        raise StopAsyncIteration

    async def _start(self) -> None:
        try:
            self._reader, self._writer = await _open(self._path)
        except OSError as error:
            self.closed = True
            raise _finding.connect_error(self._path, error) from None
        try:
            self._writer.write(_wire.encode({**_wire.watch_request(self._interval_ms), "id": 0}))
            await self._writer.drain()
            while True:
                line = await self._next_line(self._timeout)
                if line is None:
                    raise FrontEndGone(_wire.GONE_TEXT)
                reply = _wire.decode(line)
                if reply is not None and _wire.is_reply(reply):
                    raise_for(reply)
                    return
        except OSError as error:
            await self.aclose()
            raise FrontEndGone(_wire.GONE_TEXT) from error
        except BaseException:
            await self.aclose()
            raise

    async def _next_line(self, wait: float) -> Optional[bytes]:
        """The next line; None once the front end has closed its end."""
        assert self._reader is not None
        try:
            line = await asyncio.wait_for(self._reader.readline(), wait)
        except asyncio.TimeoutError:
            raise FrontEndSilent(_wire.silent_text(self._path)) from None
        except (ConnectionResetError, ValueError):
            return None
        return line if line.endswith(b"\n") else None

    async def __aenter__(self) -> "Watch":
        return self

    async def __aexit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        await self.aclose()

    async def aclose(self) -> None:
        """Stops the watch: its connection is closed."""
        self.closed = True
        if self._writer is not None:
            writer, self._writer = self._writer, None
            writer.close()
            try:
                await writer.wait_closed()
            except OSError:
                pass
