"""Measures typical administrator command lines with the real engine and
prints a Markdown table (the one in the README's administrators' section).

    python3 tests/wine/admin_lines.py     # after cmake --build --preset windows

Each line is started three times in a Wine prefix of the script's own, on a
virtual screen:
- directly: the compiled fixture engine with exactly that command line; the
  table shows the parameters the engine read (its received.json) and where
  it installed (its uninstall key's InstallLocation);
- through the launcher carrying the same engine: the parameters the engine
  read then, and the engine log the launcher read back (setup-results.log);
- through the launcher without LOCALAPPDATA, so that it fails before the
  engine: its error box appears unless its own split found a silent switch.
D: is a drive of the prefix. Each install and its uninstall key are removed
before the next line; the prefix is removed at the end.
"""

from __future__ import annotations

import json
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, FIXTURE_ENGINE, FIXTURE_UNINSTALL_KEY, REAL_ENGINE_LAUNCHER,  # noqa: E402
                    RESULT_LINE, RUNNER_EXE, win)
from winetest import Runner, WinePrefix, Xvfb  # noqa: E402

ROOT = BUILD / "wine" / "admin_lines"
CAPTION = "Nuvarel安装"
QUIET = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"
INF = "D:\\Deploy\\path with space.inf"
INF_FOLDER = "D:\\Apps\\From Inf"

# What follows the program name.
LINES = [
    f'/DIR="C:\\Program Files\\Velmo" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office\\" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office\\\\" {QUIET}',
    f'{QUIET} /DIR="D:\\Apps\\Velmo Office\\"',
    f'/DIR="D:\\Apps\\Velmo Office\\" /LOG="D:\\Logs\\velmo.log" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office" /LOG="D:\\Logs\\velmo.log" {QUIET}',
    f'{QUIET} /TASKS="desktopicon,fileassoc"',
    f'{QUIET} /COMPONENTS="main,help"',
    f'{QUIET} /LOADINF="{INF}"',
    f'{QUIET} /MERGETASKS="!desktopicon"',
    f'{QUIET} /LANG=german',
    f'{QUIET} /CONFIG="say \\"hi\\""',
    f'{QUIET} /CONFIG="say ""hi"""',
]


class Measure:
    def __init__(self, prefix: WinePrefix, screen: Xvfb):
        self.prefix, self.screen = prefix, screen
        self.runner = Runner(prefix, RUNNER_EXE)
        self.drive_d = ROOT / "drive_d"

    def setup(self) -> None:
        (self.drive_d / "Logs").mkdir(parents=True)
        (self.drive_d / "Deploy").mkdir()
        (self.drive_d / "Deploy" / "path with space.inf").write_text(
            f"[Setup]\r\nDir={INF_FOLDER}\r\n", encoding="utf-8")
        (self.prefix.path / "dosdevices" / "d:").symlink_to(self.drive_d)

    def run(self, exe: Path, tail: str, env: dict) -> dict:
        """One engine run: exit code, parameters, install folder and logs in D:\\Logs.

        The install and its key are removed after the run, the logs before the next one.
        """
        for log in (self.drive_d / "Logs").iterdir():
            log.unlink()
        with self.screen.watch() as watch:
            result = self.runner.run(exe, env_set={"VELMO_FIXTURE_OUTCOME": "", **env}, display=self.screen,
                                     command_line=f'"{win(exe)}" {tail}', timeout_ms=120000)
        key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
        run = {"code": result.exit_code, "windows": sorted(watch.appeared.values()), "params": None,
               "installed": None, "logs": sorted(p.name for p in (self.drive_d / "Logs").iterdir())}
        if key is not None:
            run["installed"] = key["InstallLocation"]
            install = self.prefix.linux_path(key["InstallLocation"])
            run["params"] = json.loads((install / "received.json").read_text(encoding="utf-8"))["params"]
            shutil.rmtree(install)
            self.prefix.wine(["reg", "delete", FIXTURE_UNINSTALL_KEY, "/f"])
        return run

    def box_shown(self, tail: str) -> bool:
        """Whether the launcher, failing before the engine, shows its error box."""
        pending = self.runner.start(REAL_ENGINE_LAUNCHER, env_set={"LOCALAPPDATA": ""}, display=self.screen,
                                    command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {tail}')
        shown = False
        while not pending.done():
            boxes = self.screen.windows(CAPTION)
            if boxes:
                shown = True
                self.screen.press_return(boxes[0])
                break
            time.sleep(0.05)
        code = pending.wait(60).exit_code
        assert code == 1603, code
        return shown

    def line(self, number: int, tail: str) -> dict:
        direct = self.run(FIXTURE_ENGINE, tail, {})
        local_appdata = ROOT / "lines" / f"{number:02d}"
        local_appdata.mkdir(parents=True)
        through = self.run(REAL_ENGINE_LAUNCHER, tail, {"LOCALAPPDATA": win(local_appdata)})
        logs = local_appdata / "VelmoOffice" / "logs"
        [(_, code, log)] = [RESULT_LINE.fullmatch(text + "\n").groups()
                            for text in (logs / "setup-results.log").read_text(encoding="utf-8").splitlines()]
        [stage_log] = logs.glob("setup-startup-*.jsonl")
        default_log = win(logs / ("setup-" + stage_log.name[len("setup-startup-"):-len(".jsonl")] + ".log"))
        through.update(launcher_code=int(code), log=log, default_log=default_log,
                       log_written=self.prefix.linux_path(log).is_file())
        return {"tail": tail, "direct": direct, "through": through, "silent": not self.box_shown(tail)}


def code(text: str) -> str:
    return "`" + text + "`" if text else "(empty)"


def parameters(params: list) -> str:
    return " ".join(code(p) for p in params)


def row(measured: dict) -> str:
    direct, through = measured["direct"], measured["through"]
    default_log = through["default_log"]

    def shown(p: str) -> str:
        return p.replace(default_log, "<default log>")

    if direct["params"] is None:
        engine = "nothing installed"
    else:
        engine = f"{parameters(direct['params'])}; installs into {code(direct['installed'].rstrip(chr(92)))}"
    if direct["code"] != 0:
        engine += f"; exit code {direct['code']}"
    if through["params"] is None:
        handed = "nothing installed"
    else:
        kept = [p for p in direct["params"] or [] if p.lower() != "/log"]
        if through["params"][:len(kept)] == kept and through["installed"] == direct["installed"]:
            handed = "the same, then " + parameters(map(shown, through["params"][len(kept):]))
        else:
            handed = parameters(map(shown, through["params"])) + f"; installs into {code(through['installed'])}"
    if through["launcher_code"] != 0:
        handed += f"; launcher exit code {through['launcher_code']}"
    log = "default log" if through["log"] == default_log else code(through["log"])
    if not through["log_written"]:
        log += " (not written)"
    if direct["logs"]:
        engine += "; writes " + ", ".join(code("D:\\Logs\\" + name) for name in direct["logs"])
    if through["logs"]:
        handed += "; writes " + ", ".join(code("D:\\Logs\\" + name) for name in through["logs"])
    cells = [code(measured["tail"]), engine, handed, "on" if measured["silent"] else "**off**", log]
    return "| " + " | ".join(cells) + " |"


def main() -> int:
    # A prefix left by a killed run stays for WinePrefix to stop its server first.
    if ROOT.is_dir():
        for entry in ROOT.iterdir():
            if entry.name != "prefix":
                shutil.rmtree(entry)
    ROOT.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    results = []
    try:
        with Xvfb() as screen, WinePrefix(ROOT / "prefix", display=screen, cjk_font_link=False) as prefix:
            measure = Measure(prefix, screen)
            measure.setup()
            for number, tail in enumerate(LINES, 1):
                results.append(measure.line(number, tail))
                print(f"measured {number}/{len(LINES)}", file=sys.stderr)
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
    for measured in results:
        for run in (measured["direct"], measured["through"]):
            if run["windows"]:
                print(f"a window appeared for {measured['tail']}: {run['windows']}", file=sys.stderr)
    print("| Command line after `VelmoOffice-Setup.exe` | The engine reads, started directly "
          "| The engine reads, started through the launcher | Launcher's silent mode "
          "| Engine log the launcher reads |")
    print("|---|---|---|---|---|")
    for measured in results:
        print(row(measured))
    print(f"{len(LINES)} lines in {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
