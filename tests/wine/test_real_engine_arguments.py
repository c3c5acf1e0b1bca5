"""The real engine's own reading of its command line, under Wine and Xvfb.

Each sample line is run three ways in one prefix:
- directly: the compiled fixture (engine and slice side by side in the build)
  started with exactly that command line; the fixture writes the parameters
  it read into received.json in its install folder;
- by the reference: tools/engine_reading.exe started with the same line
  prints what engine/command_line/reading.h reads from it; both must agree;
- through the launcher carrying the same engine: the launcher's reading (as
  tests/wine/command_lines.py models it) must be what the engine read
  directly; the engine must read that, without the bare /LOG arguments,
  then /LOG=<log> (unless the line gave /LOG=) and /RESTARTEXITCODE=3010,
  which is also what the reference reads from the line the launcher builds;
  and the launcher must name the engine log the engine wrote.

The lines cover the reading's rules: quotes switched on and off inside a
word, a backslash before a quote (single and doubled, before a closing
quote and inside a value), quoting left open, separators other than space
and tab, empty quoted pairs, runs of spaces, non-ASCII text, bare /LOG
arguments among others and a /LOG= of the caller. Every line installs, very
silent, into a folder of its own. The engine is the fixture compiled by the
Inno Setup version VELMO_ENGINE_VERSION names; the launcher runs with a
LOCALAPPDATA with a space, so its own /LOG= reaches the engine in quotes.
"""

from __future__ import annotations

import json
import shutil
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, ENGINE_READING_TOOL, ENGINE_VERSION, FIXTURE_ENGINE, REAL_ENGINE_LAUNCHER,  # noqa: E402
                    RESULT_LINE, RUNNER_EXE, engine_reading_tool, module_screen, real_engine_prefix,
                    user_local_appdata, win)
from winetest import Runner, WinePrefix, Xvfb  # noqa: E402
from command_lines import engine_arguments, read_launcher_line  # noqa: E402

ROOT = BUILD / "wine" / f"test_real_engine_arguments-{ENGINE_VERSION}"

# (label, what follows the program name, install folder); {case} is the
# case's folder as a Windows path, the install folder is inside it.
SAMPLES = [
    ("toggling mid-word", '/VERYSILENT /SUPPRESSMSGBOXES /D"IR={case}\\Velmo O"ffice', "Velmo Office"),
    ("backslash before the closing quote",
     '/DIR="{case}\\Velmo Office\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART', "Velmo Office"),
    ("doubled backslash before the closing quote",
     '/DIR="{case}\\Velmo Office\\\\" /VERYSILENT /SUPPRESSMSGBOXES', "Velmo Office"),
    ("backslash quote inside a value, quoting left open",
     '/VERYSILENT /SUPPRESSMSGBOXES /DIR="{case}\\Velmo Office" /X=a\\"b c', "Velmo Office"),
    ("control separators",
     '/VERYSILENT\t/SUPPRESSMSGBOXES\x01/DIR="{case}\\Velmo Office"\x0b/X=1\x1f/Y=2\r\n/Z="a\x01b\tc"',
     "Velmo Office"),
    ("empty quoted pairs", '"" /VERYSILENT /SUPPRESSMSGBOXES "" /DIR="{case}\\Velmo Office" /X="" ""',
     "Velmo Office"),
    ("a lone quote at the end", '/VERYSILENT /SUPPRESSMSGBOXES /DIR="{case}\\Velmo Office"  "', "Velmo Office"),
    ("runs of spaces", '   /VERYSILENT    /SUPPRESSMSGBOXES   /DIR="{case}\\Velmo   Office"   ',
     "Velmo   Office"),
    ("non-ASCII", '/VERYSILENT /SUPPRESSMSGBOXES /DIR="{case}\\Velmo 日志 😀" /X=é', "Velmo 日志 😀"),
    ("bare /LOG among others",
     '/VERYSILENT /LOG /SUPPRESSMSGBOXES "/log" /DIR="{case}\\Velmo Office" /Log', "Velmo Office"),
    ("the caller's /LOG=",
     '/VERYSILENT /SUPPRESSMSGBOXES /LOG="{case}\\my logs\\engine log.txt" /DIR="{case}\\Velmo Office"',
     "Velmo Office"),
    ("the caller's /LOG= after a folder ending in a backslash",
     '/DIR="{case}\\Velmo Office\\" /LOG="{case}\\my logs\\engine log.txt" /VERYSILENT /SUPPRESSMSGBOXES',
     "Velmo Office"),
]

screen: Optional[Xvfb] = None
prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global screen, prefix, runner
    screen = module_screen()
    prefix = real_engine_prefix(ROOT, screen)
    runner = Runner(prefix, RUNNER_EXE)


def received_parameters(install: Path) -> list:
    """The parameters the engine wrote on installing; the install folder goes."""
    received = json.loads((install / "received.json").read_text(encoding="utf-8"))
    shutil.rmtree(install)
    return received["params"]


def logs_written(case: Path, since: float) -> str:
    """The ends of the engine and launcher logs written from since on: the
    caller's in the case, the launcher's below it, a bare /LOG's in TEMP."""
    found = [*case.rglob("*.txt"), *case.rglob("*.log"), *case.rglob("*.jsonl"),
             *prefix.path.rglob("Setup Log*.txt")]
    return "\n".join(f"--- {path}\n" + "\n".join(path.read_text(encoding="utf-8", errors="replace")
                                                   .splitlines()[-15:])
                     for path in sorted(set(found)) if path.stat().st_mtime >= since - 1)


def reference_reading(tail: str) -> list:
    return engine_reading_tool(runner, f'"{win(ENGINE_READING_TOOL)}" {tail}')


def launcher_built(line: str, default_log: str) -> dict:
    env = {"VELMO_ENGINE_READING": "launcher", "VELMO_ENGINE_READING_LOG": default_log}
    return engine_reading_tool(runner, line, env)


class RealEngineReadingTest(unittest.TestCase):

    def run_on_screen(self, exe: Path, line: str, env: dict, case: Path) -> int:
        started = time.time()
        with screen.watch() as watch:
            result = runner.run(exe, env_set=env, display=screen, command_line=line)
        self.assertEqual(watch.appeared, {}, "no window became visible")
        if result.exit_code != 0:
            print(f"{exe.name} exited {result.exit_code}; the logs it wrote:\n{logs_written(case, started)}",
                  file=sys.stderr)
        return result.exit_code

    def test_the_engine_reads_as_the_reference_directly_and_through_the_launcher(self):
        for number, (label, template, install_name) in enumerate(SAMPLES, 1):
            with self.subTest(label):
                # Numbered only: the staged engine's path in it must stay
                # under 260 units however deep the checkout is; the label names
                # the subtest.
                case = ROOT / "cases" / f"{number:02d}"
                (case / "my logs").mkdir(parents=True)
                local_appdata = user_local_appdata(case)
                install = case / install_name
                tail = template.format(case=win(case))
                env = {"VELMO_FIXTURE_OUTCOME": ""}

                direct_line = f'"{win(FIXTURE_ENGINE)}" {tail}'
                self.assertEqual(self.run_on_screen(FIXTURE_ENGINE, direct_line, env, case), 0)
                direct = received_parameters(install)
                self.assertEqual(direct, reference_reading(tail), "the reference reads as the engine")

                line = f'"{win(REAL_ENGINE_LAUNCHER)}" {tail}'
                env["LOCALAPPDATA"] = win(local_appdata)
                self.assertEqual(self.run_on_screen(REAL_ENGINE_LAUNCHER, line, env, case), 0)
                through = received_parameters(install)
                logs = local_appdata / "VelmoOffice" / "logs"
                [stage_log] = logs.glob("setup-startup-*.jsonl")
                default_log = win(logs / f"setup-{stage_log.name[len('setup-startup-'):-len('.jsonl')]}.log")
                launcher_reading = read_launcher_line(line)[0]
                self.assertEqual(launcher_reading, direct, "the launcher reads as the engine")
                passed_on, switches, log = engine_arguments(launcher_reading, default_log)
                kept = [parameter for parameter, keep in zip(direct, passed_on) if keep]
                self.assertEqual(through, kept + switches)
                self.assertEqual(through, launcher_built(line, default_log)["parameters"])
                [(_, code, shown)] = [RESULT_LINE.fullmatch(text + "\n").groups() for text in
                                      (logs / "setup-results.log").read_text(encoding="utf-8").splitlines()]
                self.assertEqual((code, shown), ("0", log))
                self.assertTrue(prefix.linux_path(log).is_file(), "the engine wrote the log the launcher names")


if __name__ == "__main__":
    unittest.main()
