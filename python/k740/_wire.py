"""What the sync and async clients share: the lines on the socket and the waits."""

from __future__ import annotations

import json
import math
import sys
from typing import Any, Dict, Optional

#: A request the front end answers by itself; one that takes longer is stopped or hung.
DEFAULT_TIMEOUT = 5.0
#: The front end's own wait for the instrument, after which it answers "no_reply" itself.
FRONT_END_REPLY_WAIT = 10.0
#: Requests that wait for the instrument.
INSTRUMENT_OPS = ("setpoint", "command")
#: Lines are short (a state is under a kilobyte); this only bounds a runaway one.
MAX_LINE_BYTES = 1 << 20

GONE_TEXT = "the front end exited"


def encode(request: Dict[str, Any]) -> bytes:
    """One request as the line the front end reads."""
    return json.dumps(request, separators=(",", ":")).encode() + b"\n"


def decode(line: bytes) -> Optional[Dict[str, Any]]:
    """A line from the front end as an object; None for one that is not (never sent by a
    front end, but a line is no reason to stop a client)."""
    try:
        message = json.loads(line)
    except ValueError:
        return None
    return message if isinstance(message, dict) else None


def watch_row_state(line: bytes) -> Optional[Dict[str, Any]]:
    """The state a watch row carries; None for a line that is not a row."""
    row = decode(line)
    state = row.get("state") if row is not None and row.get("op") == "watch" else None
    return state if isinstance(state, dict) else None


def is_reply(message: Dict[str, Any]) -> bool:
    """A reply carries no "op": a watch row ({"op": "watch", ...}) is not one."""
    return "op" not in message


def reply_wait(request: Dict[str, Any], timeout: float) -> float:
    """How long a reply may take: a request for the instrument has the front end's own wait
    on top of the client's."""
    if request.get("op") in INSTRUMENT_OPS:
        return FRONT_END_REPLY_WAIT + timeout
    return timeout


def silent_text(path: str) -> str:
    return f"the front end at {path} does not answer"


def watch_request(interval_ms: int) -> Dict[str, Any]:
    return {"op": "watch", "interval_ms": interval_ms}


def setpoint_request(value: Optional[float], percent: Optional[float]) -> Dict[str, Any]:
    """Whatever was given goes to the front end, which refuses none or both in its own words."""
    request: Dict[str, Any] = {"op": "setpoint"}
    if value is not None:
        request["value"] = _sendable(value)
    if percent is not None:
        request["percent"] = _sendable(percent)
    return request


def _sendable(number: Any) -> Any:
    """JSON has no NaN or infinity, and the front end would only see a broken line: the largest
    float stands in for them, which the setpoint rule refuses in the words it has for them."""
    if isinstance(number, float) and not math.isfinite(number):
        return sys.float_info.max
    return number
