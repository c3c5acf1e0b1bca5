"""Every program that a script of the project calls is one that
scripts/install-deps.sh installs, so that a fresh machine runs the demo, the
test command, the benchmarks and the release recipe with nothing installed by
hand.

    check_programs.py [SOURCE]

It reads the calls from the scripts themselves: the shell scripts and the
recipe's shell blocks through shfmt's syntax tree, the Python scripts
through theirs (the lists given to subprocess and to the tests' tool
wrappers, and the absolute program paths they name), the CMake files by
their COMMAND and find_program lines. A program counts as installed when it
is in install-deps.sh's list of programs, which names the Debian package of
each, or when it comes from a package every Debian system has (Essential or
required). Each program of the list must then resolve on this machine to a
file of its package or of a package that one depends on.

Not programs: shell builtins and keywords, functions a script defines,
project files (a path with a folder in it), variables, and Windows programs,
which run under Wine.
"""

from __future__ import annotations

import ast
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

SHELL_WORDS = frozenset("""
    . : [ [[ alias bg bind break builtin caller case cd command compgen complete continue declare dirs
    disown echo enable eval exec exit export false fc fg for function getopts hash help history if
    jobs kill let local logout mapfile popd printf pushd pwd read readarray readonly return select
    set shift shopt source suspend test then time times trap true type typeset ulimit umask unalias
    unset until wait while
""".split())
# Wrappers whose next word is the program they run; each is a program too.
WRAPPERS = {"env": 0, "exec": 0, "command": 0, "nohup": 0, "xargs": 0, "timeout": 1, "setarch": 1,
            "flock": 1, "taskset": 1, "nice": 0, "/usr/bin/time": 0}
# A wrapper's options that take the next word as their operand.
WRAPPER_OPTION_OPERANDS = {"/usr/bin/time": {"-o", "--output", "-f", "--format"}}
# Wine's own programs, run as Windows programs inside a prefix.
WINDOWS_PROGRAMS = frozenset({"wineboot", "winecfg", "reg", "regedit", "taskkill", "attrib", "cmd"})
PYTHON_CALLS = frozenset({"run", "Popen", "check_output", "check_call", "call", "_tool"})
PROGRAM_PATH = re.compile(r"/(?:usr/)?(?:s?bin|lib/wine)/[A-Za-z0-9_.+-]+")


def install_list(source: Path) -> dict:
    """program -> its Debian packages (any will do), from install-deps.sh's
    `programs` array."""
    text = (source / "scripts" / "install-deps.sh").read_text()
    block = re.search(r"^programs=\((.*?)^\)", text, re.MULTILINE | re.DOTALL)
    if not block:
        raise SystemExit("scripts/install-deps.sh has no programs=( ... ) list")
    entries = [word for line in block.group(1).splitlines()
               for word in line.split("#", 1)[0].split()]
    return {program: set(packages.strip("'\"").split("|"))
            for program, packages in (entry.split("=", 1) for entry in entries)}


# Shell: what each simple command runs, from shfmt's syntax tree.

def literal(word: dict):
    """A word's text when it is plain literal text (quotes allowed), else None."""
    text = ""
    for part in word.get("Parts", []):
        kind = part.get("Type")
        if kind == "Lit":
            text += part["Value"]
        elif kind == "SglQuoted":
            text += part["Value"]
        elif kind == "DblQuoted" and all(p.get("Type") == "Lit" for p in part.get("Parts", [])):
            text += "".join(p["Value"] for p in part.get("Parts", []))
        else:
            return None
    return text


def shell_calls(script: str, functions: set) -> list:
    """The words that the script's simple commands run; the functions it
    defines are added to functions."""
    done = subprocess.run(["shfmt", "--to-json"], input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"shfmt cannot read a script: {done.stderr.strip()}")
    tree = json.loads(done.stdout)
    words = []

    def visit(node):
        if isinstance(node, dict):
            if node.get("Type") == "FuncDecl":
                functions.add(node["Name"]["Value"])
            if node.get("Type") == "CallExpr" and node.get("Args"):
                args = [literal(a) for a in node["Args"]]
                index = 0
                while index < len(args) and args[index] is not None:
                    word = args[index]
                    words.append(word)
                    if word not in WRAPPERS:
                        break
                    # Past the wrapper's options and its fixed operands.
                    index += 1
                    while index < len(args) and args[index] is not None and args[index].startswith("-"):
                        index += 2 if args[index] in WRAPPER_OPTION_OPERANDS.get(word, ()) else 1
                    index += WRAPPERS[word]
            for value in node.values():
                visit(value)
        elif isinstance(node, list):
            for value in node:
                visit(value)

    visit(tree)
    return words


# Python: the programs of subprocess calls and the program paths named.

def python_calls(text: str) -> list:
    tree = ast.parse(text)
    constants = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            values = [n.value for n in ast.walk(node.value)
                      if isinstance(n, ast.Constant) and isinstance(n.value, str)]
            constants[node.targets[0].id] = values
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and node.args:
            name = getattr(node.func, "attr", getattr(node.func, "id", None))
            first = node.args[0]
            if name in PYTHON_CALLS and isinstance(first, (ast.List, ast.Tuple)) and first.elts:
                program = first.elts[0]
                if isinstance(program, ast.Constant) and isinstance(program.value, str):
                    found.append(program.value)
                elif isinstance(program, ast.Name):
                    found.extend(v for v in constants.get(program.id, []) if not v.startswith(("WINE", "-")))
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and PROGRAM_PATH.fullmatch(node.value):
            found.append(node.value)
    return found


def cmake_calls(text: str, targets: set) -> list:
    """The programs of COMMAND and find_program lines; the executables the
    file builds are added to targets."""
    targets.update(re.findall(r"add_executable\(\s*([A-Za-z0-9_.+-]+)", text))
    for names in re.findall(r"foreach\(tool\s+([^)]*)\)", text):
        targets.update(names.split())
    found = re.findall(r"\bCOMMAND\s+([A-Za-z0-9_.+/-]+)", text)
    for names in re.findall(r"find_program\(\s*\w+\s+NAMES\s+([^)]*?)(?:\s+(?:PATHS|REQUIRED|NO_DEFAULT_PATH)\b|\))",
                            text):
        found.extend(names.split())
    found.extend(re.findall(r"set\(CMAKE_\w+_COMPILER\s+([A-Za-z0-9_.+-]+)\)", text))
    return found


def recipe_shell(source: Path) -> str:
    guide = source / "docs" / "release-engineers.md"
    if not guide.is_file():
        return ""
    return "\n".join(re.findall(r"^ *```sh\n(.*?)^ *```", guide.read_text(encoding="utf-8"),
                                re.MULTILINE | re.DOTALL))


def called_programs(source: Path) -> dict:
    """program -> the files that call it."""
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                            cwd=source, check=True, capture_output=True, text=True).stdout.split()
    calls, functions, targets = {}, set(), set()

    def add(words, where):
        for word in words:
            calls.setdefault(word, set()).add(where)

    for name in listed:
        path = source / name
        if not path.is_file():
            continue
        if name.endswith(".sh"):
            add(shell_calls(path.read_text(), functions), name)
        elif name.endswith(".py"):
            add(python_calls(path.read_text()), name)
        elif name.endswith(".cmake") or path.name == "CMakeLists.txt":
            add(cmake_calls(path.read_text(), targets), name)
    add(shell_calls(recipe_shell(source), functions), "docs/release-engineers.md")
    # A script's own functions, also those of a script it sources, and the
    # programs the build makes are the project's.
    return {word: files for word, files in calls.items() if word not in functions | targets}


def is_program(word: str) -> bool:
    if word in SHELL_WORDS or word in WINDOWS_PROGRAMS or word.endswith(".exe"):
        return False
    if "/" in word:
        # A relative path is one of the project's files.
        return PROGRAM_PATH.fullmatch(word) is not None
    return re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.+-]*", word) is not None


def package_of(program: str):
    path = program if program.startswith("/") else shutil.which(program)
    if path is None or not Path(path).exists():
        return None, None
    # Debian registers some programs under /bin, and /bin is /usr/bin.
    variants = []
    for candidate in (path, str(Path(path).resolve())):
        variants += [candidate, re.sub(r"^/usr/(s?bin)/", r"/\1/", candidate)]
    for candidate in dict.fromkeys(variants):
        done = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if done.returncode == 0:
            return path, done.stdout.split(":", 1)[0].split(",")[0].strip()
    return path, None


def field(package: str, name: str) -> str:
    done = subprocess.run(["dpkg-query", "-W", "-f", "${" + name + "}", package], capture_output=True, text=True)
    return done.stdout if done.returncode == 0 else ""


def everywhere(package: str) -> bool:
    """Whether every Debian system has the package."""
    return field(package, "Essential") == "yes" or field(package, "Priority") == "required"


def installs(package: str, program: str) -> bool:
    """Whether the installed package has the program among its files: that
    very path, or a bin or sbin folder's file of that name."""
    files = set()
    # A package installed for two architectures is named with each.
    for name in (package, f"{package}:amd64", f"{package}:i386"):
        done = subprocess.run(["dpkg-query", "-L", name], capture_output=True, text=True)
        files.update(done.stdout.splitlines() if done.returncode == 0 else [])
    paths = [program] if program.startswith("/") else [f"/usr/bin/{program}", f"/usr/sbin/{program}"]
    # An alternative (/usr/bin/import) is a link to the package's own file.
    paths += [str(Path(path).resolve()) for path in paths if Path(path).exists()]
    paths += [re.sub(r"^/usr/(s?bin)/", r"/\1/", path) for path in paths]
    return any(path in files for path in paths)


def dependencies(package: str) -> set:
    names = re.findall(r"([a-z0-9][a-z0-9.+-]*)(?::\w+)?", re.sub(r"\([^)]*\)", "", field(package, "Depends")))
    return set(names) | set(re.findall(r"([a-z0-9][a-z0-9.+-]*)", re.sub(r"\([^)]*\)", "", field(package, "Pre-Depends"))))


def problems(source: Path) -> list:
    listed = install_list(source)
    found = []
    for program, files in sorted(called_programs(source).items()):
        if not is_program(program) or program in listed:
            continue
        _, package = package_of(program)
        if package is None or not everywhere(package.split(":")[0]):
            where = ", ".join(sorted(files))
            found.append(f"{program} (called by {where}) is not in scripts/install-deps.sh's programs"
                         + (f"; it comes from {package}" if package else ""))
    for program, packages in sorted(listed.items()):
        named = " or ".join(sorted(packages))
        candidates = set(packages).union(*(dependencies(p) for p in packages))
        if not any(installs(package, program) for package in candidates):
            found.append(f"{program} of scripts/install-deps.sh is not installed by {named} "
                         "(nor by a package it depends on)")
    return found


def main() -> int:
    source = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    found = problems(source)
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
