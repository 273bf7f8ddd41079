"""The asyncio client against a real headless front end on a simulated controller."""

from __future__ import annotations

import asyncio
import unittest

import k740
import support


class AsyncClientTest(unittest.IsolatedAsyncioTestCase):
    front_end: support.FrontEnd

    @classmethod
    def setUpClass(cls) -> None:
        support.use_private_runtime(cls)
        cls.front_end = support.start_front_end(cls)

    async def test_every_request(self) -> None:
        async with k740.aio.connect() as fc:
            self.assertEqual((await fc.state())["port"], self.front_end.port)
            self.assertEqual(await fc.setpoint(value=3), 30.0)
            self.assertEqual(await fc.setpoint(percent=45), 45.0)
            self.assertEqual(await fc.command("V13"), "10.000000")
            with self.assertRaises(k740.Refused) as raised:
                await fc.command("~BAUD=9600")
            self.assertEqual(raised.exception.reason,
                             "Command Not Allowed: it changes the link's rate, line end or replies")
            with self.assertRaises(k740.Refused) as raised:
                await fc.setpoint(value=15)
            self.assertEqual(raised.exception.reason,
                             "The setpoint must be between 0 and 10.00 SLM.")

    async def test_requests_at_once_each_get_their_own_reply(self) -> None:
        # The state is answered at once, the others once the instrument has: the replies come
        # back in another order than the requests went.
        fc = await k740.aio.connect("unix:" + self.front_end.socket_path)
        try:
            answers = await asyncio.gather(
                fc.command("V13"), fc.state(), fc.setpoint(percent=12), fc.state(),
                fc.setpoint(value=10), return_exceptions=True)
        finally:
            await fc.close()
        self.assertEqual(answers[0], "10.000000")
        self.assertEqual(answers[1]["port"], self.front_end.port)
        self.assertEqual(answers[2], 12.0)
        self.assertEqual(answers[3]["units"], "SLM")
        self.assertEqual(answers[4], 100.0)

    async def test_watch_gives_states_while_requests_go_on(self) -> None:
        async with k740.aio.connect() as fc:
            rows = 0
            async for state in fc.watch(interval_ms=50):
                self.assertEqual(state["connection"], "connected")
                self.assertEqual(await fc.command("V13"), "10.000000")
                rows += 1
                if rows == 3:
                    break
            with self.assertRaises(k740.Refused) as raised:
                async for _ in fc.watch(interval_ms=0):
                    pass
            self.assertEqual(raised.exception.reason,
                             'watch takes "interval_ms" as a whole number from 50 to 86400000')

    async def test_two_clients_at_once(self) -> None:
        async with k740.aio.connect() as watcher, k740.aio.connect() as setter:
            async def setpoint_shown() -> None:
                async for state in watcher.watch(interval_ms=50):
                    if state["setpoint_percent"] == 63:
                        return

            shown = asyncio.ensure_future(setpoint_shown())
            self.assertEqual(await setter.setpoint(percent=63), 63.0)
            await asyncio.wait_for(shown, support.CONDITION_DEADLINE)


if __name__ == "__main__":
    unittest.main()
