"""The README's Python examples, run as written against a real front end."""

from __future__ import annotations

import contextlib
import io
import os
import re
import unittest
from typing import List

import support

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
EXAMPLE = re.compile(r"<!-- python-example -->\n```python\n(.*?)```\n<!-- /python-example -->",
                     re.DOTALL)


def readme_examples() -> List[str]:
    with open(README, encoding="utf-8") as readme:
        return EXAMPLE.findall(readme.read())


class ReadmeExampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        support.use_private_runtime(cls)
        support.start_front_end(cls)

    def run_example(self, code: str) -> List[str]:
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, README, "exec"), {"__name__": "__main__"})
        return printed.getvalue().splitlines()

    def test_the_examples_run_as_written(self) -> None:
        examples = readme_examples()
        self.assertEqual(len(examples), 2)
        lines = self.run_example(examples[0])
        self.assertRegex(lines[0], r"^connected [-0-9.e]+ SLM$")
        self.assertEqual(lines[1:4], ["setpoint taken: 25.0 %", "full scale: 10.000000",
                                      "refused: The setpoint must be between 0 and 100 %."])
        self.assertEqual(len(lines), 7)
        for line in lines[4:]:
            self.assertRegex(line, r"^flow [-0-9.e]+ % of full scale$")

        lines = self.run_example(examples[1])
        self.assertRegex(lines[0], r"^flow [-0-9.e]+ of 10.000000$")
        self.assertEqual(lines[1:], ["setpoint 25 %"])


if __name__ == "__main__":
    unittest.main()
