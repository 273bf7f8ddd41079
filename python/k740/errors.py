"""The errors a front end's client raises.

Every one is a :class:`Error` with the reason in the front end's own words (``.reason``) and
what became of the request (``.kind``). The kinds a front end gives are ``"refused"``,
``"busy"``, ``"not_connected"`` and ``"no_reply"``; the client adds its own for the socket:
``"not_found"``, ``"gone"`` and ``"silent"``.
"""

from __future__ import annotations

from typing import Any, Dict, Optional


class Error(Exception):
    """A request the front end did not carry out, or a front end that could not be reached."""

    #: The kind this class stands for; a kind no subclass knows keeps the base class.
    KIND: Optional[str] = None

    def __init__(self, reason: str, kind: Optional[str] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.kind = kind if kind is not None else self.KIND


class Refused(Error):
    """The request itself is refused (against a rule, malformed, a meter): nothing was sent,
    and the same request would be refused again."""

    KIND = "refused"


class Busy(Error):
    """No room for the request now; it was not sent and may be tried again."""

    KIND = "busy"


class NotConnected(Error):
    """The front end has no instrument now (also while it is getting it back)."""

    KIND = "not_connected"


class NoReply(Error):
    """The instrument did not answer in time; the request may still have been carried out."""

    KIND = "no_reply"


class NotFound(Error):
    """No front end answers to the target: none running, none holding the port, several
    running where one was meant, or no socket at the path."""

    KIND = "not_found"


class FrontEndGone(Error):
    """The front end's socket closed: it ended, or was killed."""

    KIND = "gone"


class FrontEndSilent(Error):
    """The front end kept its socket but did not answer in time: stopped or hung."""

    KIND = "silent"


_BY_KIND = {cls.KIND: cls for cls in (Refused, Busy, NotConnected, NoReply)}


def raise_for(reply: Dict[str, Any]) -> Dict[str, Any]:
    """Returns a reply that says ``"ok": true``; raises the error another one gives."""
    if reply.get("ok") is True:
        return reply
    kind = reply.get("kind")
    reason = str(reply.get("error", "the front end gave no reason"))
    raise _BY_KIND.get(kind, Error)(reason, kind)
