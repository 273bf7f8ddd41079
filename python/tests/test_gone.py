"""Two front ends at once, and one that is killed under its clients."""

from __future__ import annotations

import os
import unittest

import k740
import support


class FrontEndGoneTest(unittest.IsolatedAsyncioTestCase):
    keeper: support.FrontEnd

    @classmethod
    def setUpClass(cls) -> None:
        support.use_private_runtime(cls)
        cls.keeper = support.start_front_end(cls)

    def setUp(self) -> None:
        self.victim = support.start_front_end(self)

    def test_two_front_ends_are_told_apart_by_their_ports(self) -> None:
        with self.assertRaises(k740.NotFound) as raised:
            k740.connect("app")
        ports = sorted([(self.keeper.socket_path, self.keeper.port),
                        (self.victim.socket_path, self.victim.port)])
        self.assertEqual(raised.exception.reason,
                         "2 front ends are running; name one with app:PORT "
                         f"({ports[0][1]}, {ports[1][1]})")
        for front_end in (self.keeper, self.victim):
            with k740.connect("app:" + front_end.port) as fc:
                self.assertEqual(fc.path, front_end.socket_path)

    def assert_only_the_keeper_is_found(self) -> None:
        with k740.connect("app") as fc:
            self.assertEqual(fc.path, self.keeper.socket_path)
        self.assertFalse(os.path.exists(self.victim.socket_path))

    def test_a_killed_front_end_ends_the_watch_and_fails_requests(self) -> None:
        with k740.connect("app:" + self.victim.port) as fc:
            rows = fc.watch(interval_ms=50)
            self.assertEqual(next(rows)["port"], self.victim.port)
            self.victim.kill()
            for _ in rows:  # the rows sent before it died; then the end, with no exception
                pass
            with self.assertRaises(k740.FrontEndGone) as raised:
                fc.state()
            self.assertEqual((raised.exception.kind, raised.exception.reason),
                             ("gone", "the front end exited"))
        self.assert_only_the_keeper_is_found()

    async def test_a_killed_front_end_ends_the_async_watch_and_fails_requests(self) -> None:
        async with k740.aio.connect("app:" + self.victim.port) as fc:
            rows = fc.watch(interval_ms=50)
            self.assertEqual((await rows.__anext__())["port"], self.victim.port)
            self.victim.kill()
            async for _ in rows:
                pass
            with self.assertRaises(k740.FrontEndGone):
                await fc.state()
        self.assert_only_the_keeper_is_found()


if __name__ == "__main__":
    unittest.main()
