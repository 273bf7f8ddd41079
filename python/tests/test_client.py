"""The blocking client against a real headless front end on a simulated controller."""

from __future__ import annotations

import json
import os
import socket
import subprocess
import tempfile
import threading
import unittest
from typing import Any, Dict, List, Tuple

import k740
import support


class ClientTest(unittest.TestCase):
    front_end: support.FrontEnd

    @classmethod
    def setUpClass(cls) -> None:
        support.use_private_runtime(cls)
        cls.front_end = support.start_front_end(cls)

    def setUp(self) -> None:
        self.fc = k740.connect()
        self.addCleanup(self.fc.close)

    def test_state_names_the_instrument(self) -> None:
        state = self.fc.state()
        self.assertEqual(state["connection"], "connected")
        self.assertFalse(state["watching"])
        self.assertTrue(state["controller"])
        self.assertEqual(state["port"], self.front_end.port)
        self.assertEqual((state["units"], state["full_scale"]), ("SLM", 10))
        self.assertIn("SetpointMode", state["board_state"])

    def test_setpoint_in_units_or_percent_is_taken_and_shown(self) -> None:
        cases: List[Tuple[Dict[str, float], float]] = [
            ({"value": 2.5}, 25.0),
            ({"percent": 60}, 60.0),
        ]
        for given, percent in cases:
            with self.subTest(given=given):
                self.assertEqual(self.fc.setpoint(**given), percent)
                support.wait_for(
                    lambda: self.fc.state()["setpoint_percent"] == percent,
                    f"the state shows the setpoint {percent} %",
                )

    def test_command_gives_the_instruments_answer(self) -> None:
        self.assertEqual(self.fc.command("V13"), "10.000000")

    def test_refusals_carry_the_front_ends_reason(self) -> None:
        range_text = "The setpoint must be between 0 and 10.00 SLM."
        cases: List[Any] = [
            (lambda: self.fc.setpoint(value=15), range_text),
            (lambda: self.fc.setpoint(value=-1), range_text),
            (lambda: self.fc.setpoint(percent=101), "The setpoint must be between 0 and 100 %."),
            (
                lambda: self.fc.setpoint(percent=float("nan")),
                "The setpoint must be between 0 and 100 %.",
            ),
            (
                lambda: self.fc.setpoint(value=float("-inf")),
                "The setpoint must be between 0 and 10.00 SLM.",
            ),
            (
                lambda: self.fc.setpoint(value=1, percent=10),
                'setpoint takes "value" (gas units) or "percent", not both',
            ),
            (
                lambda: self.fc.setpoint(),
                'setpoint takes a number as "value" (gas units) or "percent"',
            ),
            (
                lambda: self.fc.command("~BAUD=9600"),
                "Command Not Allowed: it changes the link's rate, line end or replies",
            ),
            (
                lambda: self.fc.command("~GLSV"),
                "Command Not Allowed: its answer is binary, not text",
            ),
            (
                lambda: self.fc.watch(interval_ms=10),
                'watch takes "interval_ms" as a whole number from 50 to 86400000',
            ),
        ]
        for call, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(k740.Refused) as raised:
                    call()
                self.assertIsInstance(raised.exception, k740.Error)
                self.assertEqual(
                    (raised.exception.kind, raised.exception.reason), ("refused", reason)
                )
        # A refusal leaves the connection as it was.
        self.assertEqual(self.fc.command("V13"), "10.000000")

    def test_watch_gives_states_while_requests_go_on(self) -> None:
        with self.fc.watch(interval_ms=50) as rows:
            for _, row in zip(range(3), rows):
                self.assertEqual(row["connection"], "connected")
                self.assertEqual(self.fc.command("V13"), "10.000000")
        self.assertEqual(list(rows), [])

    def test_two_clients_at_once(self) -> None:
        other = k740.connect()
        self.addCleanup(other.close)
        # Each client's setpoints and answers come back to it, whatever the other sends.
        failures: List[str] = []

        def drive(client: k740.Client, base: float) -> None:
            try:
                for step in range(6):
                    percent = base + step
                    if client.setpoint(percent=percent) != percent:
                        failures.append(f"setpoint {percent} came back otherwise")
                    if client.command("V13") != "10.000000":
                        failures.append("V13 answered otherwise")
            except k740.Error as error:
                failures.append(error.reason)

        threads = [
            threading.Thread(target=drive, args=(client, base))
            for client, base in ((self.fc, 10.0), (other, 70.0))
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])

        # One client's setpoint shows in the other's watch.
        with self.fc.watch(interval_ms=50) as rows:
            self.assertEqual(other.setpoint(percent=37), 37.0)
            support.first_row(rows, lambda row: row["setpoint_percent"] == 37,
                              "the other client's setpoint shows in the watch")


class FindingTest(unittest.TestCase):
    """Targets name front ends as k740ctl's do."""

    front_end: support.FrontEnd
    folder: str

    @classmethod
    def setUpClass(cls) -> None:
        support.use_private_runtime(cls)
        cls.front_end = support.start_front_end(cls)
        cls.folder = os.path.dirname(cls.front_end.socket_path)

    def test_targets_that_name_the_front_end(self) -> None:
        port = self.front_end.port
        for target in ("app", "app:" + port, "app:" + port[len("/dev/") :],
                       "unix:" + self.front_end.socket_path):
            with self.subTest(target=target), k740.connect(target) as fc:
                self.assertEqual(fc.path, self.front_end.socket_path)
                self.assertEqual(fc.state()["port"], port)

    def test_targets_that_name_no_front_end(self) -> None:
        cases = (
            ("app:/dev/ttyNONE", "no running front end holds /dev/ttyNONE"),
            ("unix:/nonexistent/app.sock",
             "cannot reach a front end at /nonexistent/app.sock: No such file or directory"),
            ("unix:", "unix: names no socket (unix:PATH)"),
        )
        for target, reason in cases:
            with self.subTest(target=target):
                with self.assertRaises(k740.NotFound) as raised:
                    k740.connect(target)
                self.assertEqual((raised.exception.kind, raised.exception.reason),
                                 ("not_found", reason))
        with self.assertRaises(ValueError):
            k740.connect("/dev/ttyUSB0")

    def test_a_killed_front_ends_socket_is_removed_on_the_way(self) -> None:
        ended = subprocess.Popen(["true"])
        ended.wait()
        stale = os.path.join(self.folder, f"app-{ended.pid}.sock")
        with socket.socket(socket.AF_UNIX) as left:
            left.bind(stale)  # bound, never listening: refused, as a killed one's is
        with k740.connect() as fc:
            self.assertEqual(fc.path, self.front_end.socket_path)
        self.assertFalse(os.path.exists(stale))

    def test_a_silent_socket_is_passed_over(self) -> None:
        # A live process's socket that never answers: a stopped or hung front end.
        silent_path = os.path.join(self.folder, f"app-{os.getpid()}.sock")
        with socket.socket(socket.AF_UNIX) as silent:
            silent.bind(silent_path)
            silent.listen()
            self.addCleanup(os.unlink, silent_path)
            with k740.connect(timeout=2) as fc:
                self.assertEqual(fc.path, self.front_end.socket_path)
            with self.assertRaises(k740.FrontEndSilent) as raised:
                k740.connect("unix:" + silent_path, timeout=0.5)
            self.assertEqual(raised.exception.reason,
                             f"the front end at {silent_path} does not answer")
        self.assertTrue(os.path.exists(silent_path))


class LateReplyTest(unittest.TestCase):
    """A reply that comes after its request was given up on is not taken for the next one's."""

    def test_a_late_reply_is_passed_over(self) -> None:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "late.sock")
        with socket.socket(socket.AF_UNIX) as server:
            server.bind(path)
            server.listen()
            done = threading.Event()

            # Holds the first reply until the second request came (the first was given up on
            # by then), then answers both in order.
            def answer_late() -> None:
                peer, _ = server.accept()
                with peer, peer.makefile("rwb") as lines:
                    first = json.loads(lines.readline())
                    second = json.loads(lines.readline())
                    replies: List[Tuple[Dict[str, Any], Dict[str, Any]]] = [
                        (first, {"state": {"late": True}}), (second, {"reply": "on time"})]
                    for request, reply in replies:
                        lines.write(json.dumps({"ok": True, **reply, "id": request["id"]}).encode()
                                    + b"\n")
                    lines.flush()
                    done.wait(30)

            thread = threading.Thread(target=answer_late)
            thread.start()
            try:
                with k740.Client(path, timeout=0.3) as fc:
                    with self.assertRaises(k740.FrontEndSilent):
                        fc.state()
                    self.assertEqual(fc.command("V13"), "on time")
            finally:
                done.set()
                thread.join()

if __name__ == "__main__":
    unittest.main()
