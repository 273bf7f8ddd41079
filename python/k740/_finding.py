"""Which socket a target names, found as k740ctl finds it.

``app`` is the one front end running, ``app:PORT`` the one holding PORT, ``unix:PATH`` the one
whose socket is at PATH (a socket forwarded from another machine, for instance). Running front
ends are the sockets ``app-<pid>.sock`` in the user's private runtime folder.
"""

from __future__ import annotations

import errno
import os
import stat
from typing import Any, Callable, Dict, List, Optional

from .errors import FrontEndGone, FrontEndSilent, NotFound

APP_TARGET = "app"
SOCKET_TARGET = "unix:"
FOLDER_NAME = "k740"
SOCKET_PREFIX = "app-"
SOCKET_SUFFIX = ".sock"
PRIVATE_MODE = 0o700

#: Asks the front end at a path for its state; raises OSError when the socket cannot be reached,
#: FrontEndSilent or FrontEndGone when it does not answer.
Probe = Callable[[str], Dict[str, Any]]


def runtime_folder() -> str:
    """The folder the front ends' sockets are in, whether it exists or not."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return os.path.join(runtime, FOLDER_NAME)
    return f"/tmp/{FOLDER_NAME}-{os.geteuid()}"


def private_folder() -> Optional[str]:
    """The runtime folder when it is the user's own and closed to others, else None.

    Judged on the folder itself, never through a link; one others may read is closed to them
    on the same descriptor, as the front end and k740ctl do.
    """
    folder = runtime_folder()
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        status = os.fstat(fd)
        if (
            not stat.S_ISDIR(status.st_mode)
            or status.st_uid != os.geteuid()
            or status.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
        ):
            return None
        if stat.S_IMODE(status.st_mode) != PRIVATE_MODE:
            os.fchmod(fd, PRIVATE_MODE)
        return folder
    except OSError:
        return None
    finally:
        os.close(fd)


def front_end_sockets() -> List[str]:
    """The sockets of the user's running front ends (and of killed ones), sorted."""
    folder = private_folder()
    if folder is None:
        return []
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return sorted(
        os.path.join(folder, name)
        for name in names
        if name.startswith(SOCKET_PREFIX) and name.endswith(SOCKET_SUFFIX)
    )


def remove_if_stale(path: str) -> None:
    """Removes a socket whose front end was killed: nothing listens on it and the process its
    name gives is no more, so that it is not tried again."""
    name = os.path.basename(path)
    number = name[len(SOCKET_PREFIX) : -len(SOCKET_SUFFIX)]
    if not number.isdigit() or int(number) <= 0:
        return
    try:
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            return
        os.kill(int(number), 0)
    except ProcessLookupError:
        try:
            os.unlink(path)
        except OSError:
            pass
    except OSError:
        pass  # no such socket, or a process of another user's: not ours to judge


def same_port(named: str, held: str) -> bool:
    """A port named in a target matches the front end's by its path or its /dev name."""
    return named == held or "/dev/" + named == held or named == "/dev/" + held


def find_socket(target: str, probe: Probe) -> str:
    """The path of the socket the target names; raises NotFound (or FrontEndSilent when the
    only front ends there do not answer) with k740ctl's words."""
    if target.startswith(SOCKET_TARGET):
        return _named_socket(target[len(SOCKET_TARGET) :], probe)
    if target == APP_TARGET:
        port = ""
    elif target.startswith(APP_TARGET + ":") and len(target) > len(APP_TARGET) + 1:
        port = target[len(APP_TARGET) + 1 :]
    else:
        raise ValueError(f"{target!r} names no front end: give app, app:PORT or unix:PATH")
    live: List[str] = []
    ports: List[str] = []
    silent: List[str] = []
    for path in front_end_sockets():
        try:
            state = probe(path)
        except ConnectionRefusedError:
            remove_if_stale(path)
            continue
        except (FrontEndSilent, FrontEndGone):
            silent.append(path)
            continue
        except OSError:
            continue
        held = str(state.get("port") or "")
        if port and same_port(port, held):
            return path
        live.append(path)
        ports.append(held or "no port")
    if not port and len(live) == 1:
        return live[0]
    if not live and silent:
        raise FrontEndSilent(f"the front end at {silent[0]} does not answer")
    if not live:
        raise NotFound("no running front end (k740) found")
    if port:
        raise NotFound(f"no running front end holds {port}")
    raise NotFound(
        f"{len(live)} front ends are running; name one with app:PORT ({', '.join(ports)})"
    )


def _named_socket(path: str, probe: Probe) -> str:
    if not path:
        raise NotFound("unix: names no socket (unix:PATH)")
    try:
        probe(path)
    except FrontEndGone:
        raise FrontEndSilent(f"the front end at {path} does not answer") from None
    except OSError as error:
        reason = os.strerror(error.errno) if error.errno else str(error)
        raise NotFound(f"cannot reach a front end at {path}: {reason}") from None
    return path


def connect_error(path: str, error: OSError) -> NotFound:
    """A front end found a moment ago that cannot be reached now."""
    if error.errno in (errno.ENOENT, errno.ECONNREFUSED):
        return NotFound(f"the front end at {path} went away")
    return NotFound(f"cannot reach a front end at {path}: {os.strerror(error.errno or 0)}")
