"""The command-line rules worked out independently for the end-to-end tests:
the launcher's reading (the program name as Windows delimits it, the rest by
the engine's rules), the installer engine's own reading, and the engine
command line the launcher builds from them. The launcher's switches are the
rows of its own table (tests/wine/product_tables.py); how an argument is
taken for one is worked out here.
"""

from __future__ import annotations

from product_tables import switches

SWITCHES = switches()


def is_engine_separator(c: str) -> bool:
    return "\x01" <= c <= " "


def read_launcher_line(line: str) -> tuple:
    """(arguments, ranges): the launcher's reading. The program name ends at
    the first space or tab outside quotes (quotes toggle); the rest is read
    by the engine's rules (see engine_reading); for each argument the
    [begin, end) of the units it was read from."""
    line = line.split("\0", 1)[0]
    i, n, quoted = 0, len(line), False
    while i < n and (quoted or line[i] not in " \t"):
        quoted ^= line[i] == '"'
        i += 1
    arguments, ranges = [], []
    while True:
        while i < n and is_engine_separator(line[i]):
            i += 1
        if i == n:
            return arguments, ranges
        begin, word, quoted = i, "", False
        while i < n and (quoted or not is_engine_separator(line[i])):
            if line[i] == '"':
                quoted = not quoted
            else:
                word += line[i]
            i += 1
        arguments.append(word)
        ranges.append((begin, i))


def engine_reading(line: str) -> list:
    """The engine's reading: program name, then parameters. Outside quotes
    units 1 to 32 separate, a quote toggles quoting and is dropped, a
    backslash is plain; "" alone is an empty parameter; a zero ends it all."""
    line = line.split("\0", 1)[0]
    words, i, n = [], 0, len(line)
    while True:
        word, quoted = "", False
        while i < n and (quoted or not is_engine_separator(line[i])):
            if line[i] == '"':
                quoted = not quoted
            else:
                word += line[i]
            i += 1
        words.append(word)
        while i < n and is_engine_separator(line[i]):
            i += 1
        if i == n:
            return words


def text_copy(argument: str) -> str:
    """The UTF-8 view the launcher tests: lone surrogates as U+FFFD."""
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in argument)


def ascii_lower(text: str) -> str:
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def launcher_switch(text: str):
    """The row of the launcher's switches that an argument's text is, the
    first it matches: the row's text whole or as the argument's beginning,
    as its form says, ASCII letters in either case; or None."""
    for row in SWITCHES:
        head = text if row.form == "whole" else text[:len(row.text)]
        if ascii_lower(head) == ascii_lower(row.text):
            return row
    return None


def cut_from_engine_line(argument: str) -> bool:
    """Whether the engine's line leaves the argument out (a bare /LOG)."""
    row = launcher_switch(text_copy(argument))
    return row is not None and row.engine_line == "cut"


def engine_arguments(launcher_arguments: list, default_log: str) -> tuple:
    """(passed on, one flag per argument; the launcher's switches; the engine
    log path in effect)."""
    passed_on, log, given = [], default_log, False
    for argument in launcher_arguments:
        text = text_copy(argument)
        row = launcher_switch(text)
        passed_on.append(not cut_from_engine_line(argument))
        if row is not None and row.meaning == "engine_log":
            log, given = text[len(row.text):], True
    switches = ([] if given else ["/LOG=" + text_copy(log)]) + ["/RESTARTEXITCODE=3010"]
    return passed_on, switches, log


def passed_on_arguments(line: str) -> list:
    """The launcher's reading of `line` less the arguments the engine's line
    cuts (a bare /LOG)."""
    arguments, _ = read_launcher_line(line)
    passed_on, _, _ = engine_arguments(arguments, "")
    return [argument for argument, keep in zip(arguments, passed_on) if keep]


def without_bare_logs(line: str) -> str:
    """The caller's line with the units of the arguments the engine's line
    cuts (a bare /LOG) cut out."""
    arguments, ranges = read_launcher_line(line)
    passed_on, _, _ = engine_arguments(arguments, "")
    for keep, (begin, end) in reversed(list(zip(passed_on, ranges))):
        if not keep:
            line = line[:begin] + line[end:]
    return line


def engine_command_line(engine_path: str, caller_line: str, default_log: str) -> tuple:
    """(the engine command line, without its zero; the engine log path in
    effect; the switches). After the quoted path: the caller's units from
    the first argument on, bare /LOG arguments cut out; a quote closing what
    they leave open; each switch, quoted when it holds a separator."""
    arguments, ranges = read_launcher_line(caller_line)
    _, switches, log = engine_arguments(arguments, default_log)
    passed = without_bare_logs(caller_line.split("\0", 1)[0])[ranges[0][0]:] if ranges else ""
    line = f'"{engine_path}"' + (" " + passed if passed else "") + ('"' if passed.count('"') % 2 else "")
    for switch in switches:
        line += " " + (f'"{switch}"' if any(map(is_engine_separator, switch)) else switch)
    return line, log, switches
