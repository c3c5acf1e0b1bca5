"""The engine-reading tool under Wine: what the engine reads from a command
line as given, and from the one the launcher builds for it.

tools/engine_reading.exe reads its own GetCommandLineW by the engine's rules
(engine/command_line/reading.h); with VELMO_ENGINE_READING=launcher it prints the
engine command line the launcher would build for that command line instead.
Both are checked against the rules as tests/wine/command_lines.py works them
out, and against each other: the engine reads what the launcher read from the
caller's line (bare /LOG arguments cut out), then the switches.
"""

from __future__ import annotations

import sys
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import BUILD, ENGINE_READING_TOOL, RUNNER_EXE, engine_reading_tool, fresh_prefix  # noqa: E402
from winetest import Runner, str_to_units  # noqa: E402
from command_lines import (engine_command_line, engine_reading, passed_on_arguments, text_copy,  # noqa: E402
                           without_bare_logs)

TOOL = ENGINE_READING_TOOL
ROOT = BUILD / "wine" / "test_engine_reading"
ENGINE = "C:\\Run Folder\\setup.exe"
DEFAULT_LOG = "C:\\Users\\a b\\logs\\setup-1.log"
LAUNCHER_MODE = {"VELMO_ENGINE_READING": "launcher", "VELMO_ENGINE_READING_ENGINE": ENGINE,
                 "VELMO_ENGINE_READING_LOG": DEFAULT_LOG}

# Command lines after the program name.
TAILS = [
    "",
    "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
    '/DIR="C:\\Program Files\\Velmo\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART',
    'a\\"b /S  ',
    '"/X=a b \\"c\\""',
    'a\vb\x01c "d\x1fe" \r\n',
    '"" x "" "',
    '\v /S\t"a\tb"',
    '/LOG /S "/log" /Log',
    '/log "/LOG=D:\\my logs\\x.log" /S',
    '/DIR="C:\\P F\\" /LOG="D:\\my logs\\x.log" /S',
    '/X=\ud800y "/Y=\udc00 z" 日志 😀',
]

prefix = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global prefix, runner
    prefix = fresh_prefix(ROOT)
    runner = Runner(prefix, RUNNER_EXE)


def tool_output(line: str, env: Optional[dict] = None):
    return engine_reading_tool(runner, line, env)


class EngineReadingToolTest(unittest.TestCase):

    def test_reads_a_command_line_by_the_engines_rules(self):
        for tail in TAILS:
            with self.subTest(tail=tail):
                line = f'"{TOOL.name}" {tail}'
                self.assertEqual(tool_output(line), [text_copy(p) for p in engine_reading(line)[1:]])

    def test_launcher_mode_prints_the_line_the_launcher_builds(self):
        for tail in TAILS:
            with self.subTest(tail=tail):
                line = f'"C:\\My Setup\\VelmoOffice-Setup.exe"\t{tail}'
                built = tool_output(line, LAUNCHER_MODE)
                expected, _, switches = engine_command_line(ENGINE, line, DEFAULT_LOG)
                self.assertEqual(built["command_line_units"], str_to_units(expected))
                self.assertEqual(built["command_line"], text_copy(expected))
                self.assertEqual(built["parameters"], [text_copy(p) for p in engine_reading(expected)[1:]])
                # The launcher's reading less the bare /LOG arguments, then the
                # switches; read directly, the caller's line gives the same.
                self.assertEqual(built["parameters"], [text_copy(p) for p in passed_on_arguments(line) + switches])
                direct = tool_output(without_bare_logs(line))
                self.assertEqual(built["parameters"], direct + switches)

    def test_unknown_mode_is_refused(self):
        result = runner.run(TOOL, env_set={"VELMO_ENGINE_READING": "other"}, command_line='"x" a')
        self.assertEqual(result.exit_code, 2)


if __name__ == "__main__":
    unittest.main()
