"""A client for a running k740 front end's control socket.

    import k740

    with k740.connect() as fc:          # "app", "app:PORT" or "unix:PATH"
        print(fc.state()["flow"])
        fc.setpoint(percent=25)
        print(fc.command("V13"))

:mod:`k740.aio` gives the same as coroutines.
"""

from . import aio
from .client import Client, Watch, connect
from .errors import (
    Busy,
    Error,
    FrontEndGone,
    FrontEndSilent,
    NoReply,
    NotConnected,
    NotFound,
    Refused,
)

__all__ = [
    "Busy",
    "Client",
    "Error",
    "FrontEndGone",
    "FrontEndSilent",
    "NoReply",
    "NotConnected",
    "NotFound",
    "Refused",
    "Watch",
    "aio",
    "connect",
]
__version__ = "1.0"
