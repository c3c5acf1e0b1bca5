"""Runs Windows programs under Wine for the end-to-end tests.

    with WinePrefix(tmp / "prefix") as prefix:
        runner = Runner(prefix, build / "runner.exe")
        result = runner.run(build / "standin_engine.exe", ["/SILENT"],
                            env_set={"STANDIN_REPORT": prefix.windows_path(report)},
                            env_unset=["LOCALAPPDATA"])
        result.exit_code            # full 32-bit code, read by runner.exe
        EngineReport.load(report)   # what the stand-in engine received

    with Xvfb() as screen:
        pending = runner.start(program, display=screen)  # run() in a thread
        window = screen.wait_for_window("Title")
        screen.screenshot(png)
        screen.press_return(window)
        screen.window_gone("Title")
        pending.wait(30).exit_code

Wine is driven with WINEDEBUG=-all, LC_ALL=C.UTF-8 (else Wine turns non-ASCII
arguments into its ASCII code page) and without DISPLAY unless one is asked
for, so that no window can appear by accident.
"""

from __future__ import annotations

import contextlib
import ctypes
import fcntl
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath
from typing import Iterable, Mapping, Optional, Sequence, Union

WINE_LOADER = os.environ.get("WINETEST_WINE_LOADER", "/usr/lib/wine/wine64")
WINE_SERVER = os.environ.get("WINETEST_WINE_SERVER", "/usr/lib/wine/wineserver")
SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"


def _start_children_without_address_randomisation() -> None:
    """Every process started from here on, Wine's loader included, gets a
    fixed address layout: the reason is in scripts/wine.sh, which does the
    same for the shell scripts. This process keeps the layout it has."""
    libc = ctypes.CDLL(None, use_errno=True)
    addr_no_randomize = 0x0040000
    current = libc.personality(ctypes.c_ulong(0xFFFFFFFF))  # only reads it
    if current == -1 or (not current & addr_no_randomize
                         and libc.personality(current | addr_no_randomize) == -1):
        raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE) failed")


_start_children_without_address_randomisation()

# ImageMagick's own: another "import" or "convert" may come first on PATH.
IMAGEMAGICK_IMPORT = "/usr/bin/import" if os.path.exists("/usr/bin/import") else "import"

# Wine appends these to every environment block a process passes on (an
# entry already there for WINEDLLOVERRIDES moves to the end).
WINE_ADDED_VARIABLES = frozenset(
    name.upper()
    for name in (
        "WINEDATADIR", "WINEHOMEDIR", "WINECONFIGDIR", "WINEDLLDIR0", "WINEDLLDIR1",
        "WINELOADER", "WINEUSERNAME", "WINEUSERLOCALE", "WINEUNIXCP", "WINEDLLOVERRIDES",
        "SystemDrive", "SystemRoot",
    )
)

PathLike = Union[str, os.PathLike]

# The longest --cmdline-hex the runner takes in its own command line (which
# Windows limits to 32,767 units); a longer one goes through a file.
_LONGEST_HEX_ARGUMENT = 16000


@contextlib.contextmanager
def file_lock(path: PathLike):
    """Holds an exclusive lock on path (created if missing) for the block."""
    with open(path, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(held, fcntl.LOCK_UN)


class WineError(RuntimeError):
    """Wine itself, or runner.exe, did not do its part."""


def wine_environment(prefix: Path, display: Optional[str] = None) -> dict:
    env = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith("WINE") and name not in ("DISPLAY", "WAYLAND_DISPLAY")
    }
    env.update(
        WINEPREFIX=str(prefix),
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
        LC_ALL="C.UTF-8",
    )
    if display:
        env["DISPLAY"] = display
    return env


def _display_name(display) -> Optional[str]:
    return getattr(display, "display", display)


def _display_identity(display):
    # A new Xvfb may reuse the number of a closed one; its process tells them apart.
    return (_display_name(display), getattr(display, "pid", None)) if display else None


class WinePrefix:
    """A fresh prefix with its own persistent wineserver, stopped on close.

    Wine's desktop process starts with the first program of a server and
    keeps the display it found then: windows appear only there, and with none
    every window call fails at once. use_display() restarts the server so the
    desktop gets another display; Runner.run does that when asked for one.
    """

    def __init__(self, directory: PathLike, *, display=None, template: Optional[PathLike] = None):
        """template: a closed prefix made by scripts/wine-prefix.sh template;
        a copy of it shares its program files and takes about a second,
        where wineboot takes 7 to 10 and 1.3 GB."""
        self.path = Path(directory).absolute()
        self.template = Path(template).absolute() if template is not None else None
        self.env = wine_environment(self.path)  # for running Wine tools directly
        self._server_started = False
        self._desktop_display = _display_identity(display)
        self.creation_seconds: Optional[float] = None

    def __enter__(self) -> "WinePrefix":
        self.create()
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def create(self) -> None:
        started = time.monotonic()
        display = self._desktop_display and self._desktop_display[0]
        if self.path.exists():
            # Every test run starts from a prefix of its own, never a
            # leftover: stop a server still serving the old one first.
            self._wineserver("-k")
            self._wineserver("-w")
            shutil.rmtree(self.path, ignore_errors=True)
        if self.template is not None:
            subprocess.run([sys.executable, str(SCRIPTS / "copy_wine_prefix.py"), str(self.template), str(self.path)],
                           check=True, stdin=subprocess.DEVNULL)
        else:
            # Made as every prefix of the project is, then closed.
            subprocess.run([str(SCRIPTS / "wine-prefix.sh"), "template", str(self.path)], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=600)
        try:
            self._start_server()
            self._warm_up(display)
        except BaseException:
            self.close()
            raise
        self.creation_seconds = time.monotonic() - started

    def close(self) -> None:
        if self._server_started:
            self._wineserver("-k")
            self._wineserver("-w")
            self._server_started = False

    def restart(self) -> None:
        """Ends every process of the prefix and starts its server afresh."""
        display = self._desktop_display and self._desktop_display[0]
        self.close()
        self._start_server()
        self._warm_up(display)

    def use_display(self, display) -> None:
        """Binds Wine's desktop to display (an Xvfb or a name); a no-op if it is."""
        identity = _display_identity(display)
        if identity == self._desktop_display:
            return
        self._desktop_display = identity
        self.restart()

    def _warm_up(self, display: Optional[str]) -> None:
        # The first program after a server start brings up the desktop and the
        # services; their output goes nowhere.
        self.wine(["reg", "query", r"HKCU\Environment"], display=display)

    def _start_server(self) -> None:
        # Started before wineboot, the persistent server also keeps the
        # services wineboot spawns; they hold /dev/null, not our output.
        # "-p" does nothing while a server for the prefix runs: wait it out.
        if self._wineserver("-p") != 0:
            try:
                self._wineserver("-w", timeout=60)
            except subprocess.TimeoutExpired:
                raise WineError(f"a wineserver for {self.path} keeps running") from None
            if self._wineserver("-p") != 0:
                raise WineError(f"wineserver -p failed for {self.path}")
        self._server_started = True

    def _wineserver(self, option: str, timeout: float = 120) -> int:
        return subprocess.run(
            [WINE_SERVER, option], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
        ).returncode

    def wine(self, args: Sequence[str], *, timeout: float = 120, display=None) -> int:
        """Runs a Wine program with all output discarded; gives the low byte."""
        return subprocess.run(
            [WINE_LOADER, *map(str, args)], env=wine_environment(self.path, _display_name(display)),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
        ).returncode

    def reg_query(self, key: str) -> Optional[dict]:
        """The values of a registry key (name -> data text), None if it is missing."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(
                [WINE_LOADER, "reg", "query", key], env=wine_environment(self.path),
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=120,
            ).returncode
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
        if status != 0:
            return None
        values = {}
        for line in text.splitlines():
            match = re.fullmatch(r"    (.*?)    (REG_[A-Z_]+)    ?(.*)", line.rstrip("\r"))
            if match:
                values[match.group(1)] = match.group(3)
        return values

    # Paths. Any Linux path is reachable as Z:\...; drive letters map back
    # through dosdevices, so C:\users\... lands in drive_c.

    @staticmethod
    def windows_path(linux_path: PathLike) -> str:
        absolute = os.path.abspath(os.fspath(linux_path))
        return "Z:" + absolute.replace("/", "\\")

    def linux_path(self, windows_path: str) -> Path:
        text = windows_path
        for device_prefix in ("\\\\?\\", "\\??\\"):
            if text.startswith(device_prefix):
                text = text[len(device_prefix):]
        match = re.fullmatch(r"([A-Za-z]):(.*)", text, re.DOTALL)
        if not match:
            raise ValueError(f"not a drive path: {windows_path!r}")
        drive = (self.path / "dosdevices" / (match.group(1).lower() + ":")).resolve()
        parts = PureWindowsPath("\\" + match.group(2).lstrip("\\/")).parts[1:]
        return drive.joinpath(*parts)

    @property
    def drive_c(self) -> Path:
        return self.path / "drive_c"

    def user_profile(self) -> Path:
        """C:\\users\\<name> of the Wine user (not Public)."""
        users = [p for p in (self.drive_c / "users").iterdir() if p.name != "Public" and p.is_dir()]
        if len(users) != 1:
            raise WineError(f"cannot tell the Wine user among {users}")
        return users[0]

    def local_appdata(self) -> Path:
        return self.user_profile() / "AppData" / "Local"


@dataclass
class RunResult:
    exit_codes: list          # full 32-bit codes, in start order
    timed_out: list           # per copy: ended by --timeout-ms
    stdout: str               # runner's and the child's standard output
    stderr: str
    seconds: float

    @property
    def exit_code(self) -> int:
        if len(self.exit_codes) != 1:
            raise ValueError(f"{len(self.exit_codes)} exit codes, not one")
        return self.exit_codes[0]


def units_to_str(units: Iterable[int]) -> str:
    """UTF-16 code units to str; lone surrogates survive as such."""
    data = b"".join(int(unit).to_bytes(2, "little") for unit in units)
    return data.decode("utf-16-le", "surrogatepass")


def str_to_units(text: str) -> list:
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def units_to_hex(units: Union[str, Iterable[int]]) -> str:
    if isinstance(units, str):
        units = str_to_units(units)
    return "".join(f"{unit:04x}" for unit in units)


def _encodes_as_utf8(text: str) -> bool:
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


class Runner:
    """Starts Windows programs through runner.exe in one prefix."""

    def __init__(self, prefix: WinePrefix, runner_exe: PathLike):
        self.prefix = prefix
        self.runner_exe = Path(runner_exe).absolute()
        self._desktop_holder: Optional[subprocess.Popen] = None

    def _hold_desktop(self, display) -> None:
        """Keeps a program on Wine's desktop while it is bound to display.

        Wine closes its desktop a moment after the last program on it ends,
        and a window made just then fails at once: a launcher's box shown
        right after another run's was not shown at all. The holder (runner.exe
        --hold-desktop, no window) ends with the prefix's server.
        """
        if self._desktop_holder is not None and self._desktop_holder.poll() is None:
            return
        self._desktop_holder = subprocess.Popen(
            [WINE_LOADER, str(self.runner_exe), "--hold-desktop"],
            env=wine_environment(self.prefix.path, _display_name(display)),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _windows(self, path: PathLike) -> str:
        text = os.fspath(path)
        return self.prefix.windows_path(text) if text.startswith("/") else text

    def run(
        self,
        exe: PathLike,
        args: Sequence[str] = (),
        env_set: Optional[Mapping[str, str]] = None,
        env_unset: Sequence[str] = (),
        cmdline_hex: Optional[str] = None,
        no_std_handles: bool = False,
        cwd: Optional[PathLike] = None,
        count: Optional[int] = None,
        timeout_ms: Optional[int] = None,
        display=None,
        *,
        command_line: Union[str, Sequence[int], None] = None,
        wait_seconds: Optional[float] = None,
        wine_debug: Optional[str] = None,
        inherit_files: Optional[Mapping[str, PathLike]] = None,
    ) -> RunResult:
        """Runs exe (a Windows path, or a Linux path starting with "/").

        env_set values that are not valid Unicode (lone surrogates) travel as
        hex. command_line (str or code units) is the child's whole command
        line, hex-encoded for the runner; cmdline_hex gives that hex directly.
        display is an Xvfb or a display name; without it no DISPLAY is set.
        wine_debug, if given, is WINEDEBUG for the run: Wine's traces of the
        runner and of what it starts then land in the result's stderr.
        inherit_files maps a variable name to a file: the child inherits a
        handle open on it, and the variable holds the handle's number.
        """
        for argument in args:
            if not _encodes_as_utf8(str(argument)):
                raise ValueError(f"{argument!r} cannot pass through argv; give command_line instead")
        options: list = []
        for name in env_unset:
            options += ["--unset", name]
        for name, value in (env_set or {}).items():
            if _encodes_as_utf8(value):
                options += ["--set", f"{name}={value}"]
            else:
                options += ["--set-hex", f"{name}={units_to_hex(value)}"]
        if command_line is not None:
            cmdline_hex = units_to_hex(command_line)
        hex_file = None
        if cmdline_hex is not None and len(cmdline_hex) > _LONGEST_HEX_ARGUMENT:
            # Past the runner's own line limit: handed over in a file.
            hex_file = tempfile.NamedTemporaryFile("w", encoding="ascii", suffix=".hex", delete=False)
            with hex_file:
                hex_file.write(cmdline_hex)
            options += ["--cmdline-hex-file", self._windows(hex_file.name)]
        elif cmdline_hex is not None:
            options += ["--cmdline-hex", cmdline_hex]
        for name, path in (inherit_files or {}).items():
            options += ["--inherit-file", f"{name}={self._windows(path)}"]
        if no_std_handles:
            options.append("--no-std-handles")
        if cwd is not None:
            options += ["--cwd", self._windows(cwd)]
        if count is not None:
            options += ["--count", str(count)]
        if timeout_ms is not None:
            options += ["--timeout-ms", str(timeout_ms)]

        if display is not None:
            self.prefix.use_display(display)
            self._hold_desktop(display)
        env = wine_environment(self.prefix.path, _display_name(display))
        if wine_debug is not None:
            env["WINEDEBUG"] = wine_debug
        if wait_seconds is None:
            wait_seconds = 120 + (timeout_ms or 0) / 1000
        argv = [WINE_LOADER, str(self.runner_exe), *options, self._windows(exe), *map(str, args)]

        # Files, not pipes: a Wine service started on the way may inherit the
        # output and keep a pipe open long after the runner has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            started = time.monotonic()
            try:
                process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
                try:
                    status = process.wait(timeout=wait_seconds)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    raise WineError(f"runner did not end within {wait_seconds} s: {argv}")
            finally:
                if hex_file is not None:
                    os.unlink(hex_file.name)
            seconds = time.monotonic() - started
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", "replace")
            stderr = err.read().decode("utf-8", "replace")

        if status != 0:
            raise WineError(f"runner exited {status}: {stderr.strip()}")
        exit_codes, timed_out, pending_timeout = [], [], False
        for line in stdout.splitlines():
            if line == "timeout":
                pending_timeout = True
            elif re.fullmatch(r"exit=\d+", line):
                exit_codes.append(int(line[5:]))
                timed_out.append(pending_timeout)
                pending_timeout = False
        if len(exit_codes) != (count or 1):
            raise WineError(f"expected {count or 1} exit lines, got: {stdout!r}")
        return RunResult(exit_codes, timed_out, stdout, stderr, seconds)

    def start(self, *args, **kwargs) -> PendingRun:
        """run() with the same arguments, in a thread."""
        return PendingRun(lambda: self.run(*args, **kwargs))


class PendingRun:
    """A Runner.run going on in a thread, for a test that acts meanwhile."""

    def __init__(self, call):
        self._result: Optional[RunResult] = None
        self._error: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._work, args=(call,), daemon=True)
        self._thread.start()

    def _work(self, call) -> None:
        try:
            self._result = call()
        except BaseException as error:  # handed to whoever waits
            self._error = error

    def done(self) -> bool:
        return not self._thread.is_alive()

    def wait_briefly(self, seconds: float = 0.05) -> None:
        """Returns when the run has ended or after seconds, whichever comes first."""
        self._thread.join(seconds)

    def wait(self, timeout: Optional[float] = None) -> RunResult:
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise WineError(f"run still going after {timeout} s")
        if self._error is not None:
            raise self._error
        return self._result


def entry_name(entry: str) -> str:
    """Name of an environment entry; "=C:=C:\\x" style names start with '='."""
    equals = entry.find("=", 1)
    return entry if equals < 0 else entry[:equals]


class EngineReport:
    """The stand-in engine's JSON report, code-unit arrays decoded to str."""

    def __init__(self, data: dict):
        self.raw = data

    @classmethod
    def load(cls, path: PathLike) -> "EngineReport":
        with open(path, encoding="utf-8") as report:
            return cls(json.load(report))

    def _text(self, key: str) -> Optional[str]:
        units = self.raw[key]
        return None if units is None else units_to_str(units)

    @property
    def command_line(self) -> str:
        return self._text("command_line")

    @property
    def argv_engine(self) -> list:
        """The command line as the engine reads it, program name first."""
        return [units_to_str(units) for units in self.raw["argv_engine"]]


    @property
    def environment(self) -> list:
        """Entries in the order the process saw them, Wine's additions included."""
        return [units_to_str(units) for units in self.raw["environment"]]

    def environment_without_wine_additions(self) -> list:
        return [e for e in self.environment if entry_name(e).upper() not in WINE_ADDED_VARIABLES]

    def variable(self, name: str) -> Optional[str]:
        """Value of a variable, name compared case-insensitively; None if absent."""
        for entry in self.environment:
            if entry_name(entry).upper() == name.upper():
                return entry[len(entry_name(entry)) + 1:]
        return None

    @property
    def cwd(self) -> str:
        return self._text("cwd")

    @property
    def module_path(self) -> str:
        return self._text("module_path")

    @property
    def slice_path(self) -> str:
        return self._text("slice_path")

    @property
    def slice_found(self) -> bool:
        return self.raw["slice_found"]

    @property
    def slice_intact(self) -> bool:
        return self.raw["slice_intact"]

    @property
    def slice_size(self) -> int:
        return self.raw["slice_size"]

    @property
    def slice_sha256(self) -> Optional[str]:
        return self.raw["slice_sha256"]

    @property
    def std_handles(self) -> list:
        """Whether standard input, output and error handles were present."""
        return self.raw["std_handles"]

    @property
    def probe_handle_file(self) -> Optional[str]:
        """The file that the handle STANDIN_PROBE_HANDLE numbers is open on
        in the engine, or None when that number names no file there."""
        return self._text("probe_handle_file")

    @property
    def log_path(self) -> Optional[str]:
        return self._text("log_path")

    @property
    def log_written(self) -> bool:
        return self.raw["log_written"]

    @property
    def restart_exit_code(self) -> Optional[int]:
        return self.raw["restart_exit_code"]

    @property
    def exit_code(self) -> int:
        return self.raw["exit_code"]


def _ere_literal(text: str) -> str:
    """text as a POSIX extended regular expression matching only itself."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


class Xvfb:
    """A virtual screen for message-box tests; stopped on close."""

    def __init__(self, width: int = 1024, height: int = 768, depth: int = 24):
        self.geometry = f"{width}x{height}x{depth}"
        self.display: Optional[str] = None
        self._process: Optional[subprocess.Popen] = None

    @property
    def pid(self) -> Optional[int]:
        return self._process.pid if self._process else None

    def __enter__(self) -> "Xvfb":
        self.start()
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def start(self, timeout: float = 20) -> None:
        # -displayfd lets the server take the first free display itself.
        read_end, write_end = os.pipe()
        try:
            self._process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.geometry, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            )
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise WineError("Xvfb did not report a display")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise WineError("Xvfb ended before reporting a display")
                number += chunk
            self.display = ":" + number.decode().strip()
        except BaseException:
            self.close()
            raise
        finally:
            if write_end >= 0:
                os.close(write_end)
            os.close(read_end)

    def close(self) -> None:
        if self._process is not None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
            self.display = None

    def _env(self) -> dict:
        env = {n: v for n, v in os.environ.items() if n != "DISPLAY"}
        env.update(DISPLAY=self.display, LC_ALL="C.UTF-8")
        return env

    def _tool(self, args: Sequence[str], timeout: float = 20) -> subprocess.CompletedProcess:
        return subprocess.run(
            list(args), env=self._env(), stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=timeout,
        )

    def windows(self, title: str, exact: bool = True) -> list:
        """Ids of visible windows whose title is (or, not exact, contains) title."""
        pattern = _ere_literal(title)
        if exact:
            pattern = f"^{pattern}$"
        found = self._tool(["xdotool", "search", "--onlyvisible", "--name", pattern])
        return found.stdout.split()

    def visible_windows(self) -> set:
        """Ids of all visible windows, unnamed ones (the root, Wine's desktop)
        included. The root always matches, so an empty answer is a query that
        failed (seen on a loaded machine): it is asked again, never taken for
        a screen without windows."""
        for _ in range(50):
            query = self._tool(["xdotool", "search", "--onlyvisible", "--name", ""])
            found = set(query.stdout.split())
            if found:
                return found
            time.sleep(0.1)
        raise WineError(f"xdotool lists no window, not even the root: {query.stderr.strip()}")

    def wait_for_window(self, title: str, timeout: float = 20, exact: bool = True) -> Optional[str]:
        """First visible window with that title, or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows(title, exact)
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.1)

    def no_window(self, title: str, seconds: float = 2, exact: bool = True) -> bool:
        """True when no such window shows up for the whole time."""
        return self.wait_for_window(title, seconds, exact) is None

    def window_gone(self, title: str, timeout: float = 10, exact: bool = True) -> bool:
        """True once no such window is left, False if one stays past timeout."""
        deadline = time.monotonic() + timeout
        while self.windows(title, exact):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.1)
        return True

    def window_name(self, window_id: str) -> Optional[str]:
        named = self._tool(["xdotool", "getwindowname", window_id])
        return named.stdout.rstrip("\n") if named.returncode == 0 else None

    def screenshot(self, path: PathLike) -> Path:
        path = Path(path)
        shot = self._tool([IMAGEMAGICK_IMPORT, "-window", "root", str(path)], timeout=60)
        if shot.returncode != 0:
            raise WineError(f"import failed: {shot.stderr.strip()}")
        return path

    def watch(self) -> "WindowWatch":
        """Records the windows that become visible from now on, until closed."""
        return WindowWatch(self)

    def window_size(self, window_id: str) -> Optional[tuple]:
        """(width, height) of a window, None once it is gone."""
        size = self._tool(["xdotool", "getwindowgeometry", window_id])
        match = re.search(r"Geometry: (\d+)x(\d+)", size.stdout)
        return (int(match.group(1)), int(match.group(2))) if match else None

    def window_rgb(self, window_id: str) -> tuple:
        """(width, height, pixels) of one window as it shows: 3 bytes a pixel."""
        size = self.window_size(window_id)
        if size is None:
            raise WineError(f"no geometry for window {window_id}")
        shot = subprocess.run([IMAGEMAGICK_IMPORT, "-window", window_id, "-depth", "8", "rgb:-"],
                              env=self._env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if shot.returncode != 0:
            raise WineError(f"import failed: {shot.stderr.decode(errors='replace').strip()}")
        width, height = size
        if len(shot.stdout) != width * height * 3:
            raise WineError(f"{len(shot.stdout)} bytes for a {width}x{height} window")
        return width, height, shot.stdout

    def press_return(self, window_id: str) -> None:
        self.press_key(window_id, "Return")

    def press_key(self, window_id: str, key: str) -> None:
        """Presses a key (xdotool's name) in that window. No window manager runs, so focus it first."""
        try:
            self._tool(["xdotool", "windowfocus", "--sync", window_id], timeout=5)
        except subprocess.TimeoutExpired:
            pass  # focus never confirmed; the key may still land
        self._tool(["xdotool", "key", "--clearmodifiers", key])


class WindowWatch:
    """Looks at the screen over and over while a run goes on, and keeps every
    window that became visible meanwhile (id -> title), to show that a run
    put nothing on the screen.

        with screen.watch() as watch:
            runner.run(...)
        watch.appeared   # {} when nothing was shown

    A window of one pixel shows nothing and is looked at again until it
    grows: Inno Setup engines before 6.4 map their application window (of
    no size on Windows) for their whole run, which Wine makes 1x1.
    """

    def __init__(self, screen: Xvfb):
        self._screen = screen
        self._before = screen.visible_windows()
        self.appeared: dict = {}
        self._failure: Optional[BaseException] = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._look, daemon=True)
        self._thread.start()

    def __enter__(self) -> "WindowWatch":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def _look(self) -> None:
        try:
            while True:
                stopping = self._stop.is_set()
                for window in self._screen.visible_windows() - self._before:
                    if window not in self.appeared:
                        width, height = self._screen.window_size(window) or (0, 0)
                        if width * height > 1:
                            self.appeared[window] = self._screen.window_name(window)
                if stopping:
                    return
                self._stop.wait(0.05)
        except BaseException as error:  # a watch that stopped looking must not pass as an empty screen
            self._failure = error

    def close(self) -> None:
        self._stop.set()
        self._thread.join()
        if self._failure is not None:
            raise WineError(f"the window watch stopped: {self._failure}") from self._failure
