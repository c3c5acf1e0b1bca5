"""The command-line rules worked out independently for the end-to-end tests:
the launcher's split (the Windows convention), the installer engine's own
reading, and the engine command line the launcher builds from them.
"""

from __future__ import annotations


def split_launcher_line(line: str) -> tuple:
    """(arguments, ranges): the launcher's own split with the program name
    dropped, "" inside quotes a quote, and for each argument the [begin, end)
    of the units it occupied."""
    i, n, quoted = 0, len(line), False
    while i < n and (quoted or line[i] not in " \t"):
        quoted ^= line[i] == '"'
        i += 1
    while i < n and line[i] in " \t":
        i += 1
    arguments, ranges, current, quoted, begin = [], [], "", False, i
    while i < n:
        c = line[i]
        if not quoted and c in " \t":
            arguments.append(current)
            ranges.append((begin, i))
            current = ""
            while i < n and line[i] in " \t":
                i += 1
            begin = i
        elif c == "\\":
            run = len(line[i:]) - len(line[i:].lstrip("\\"))
            i += run
            if i < n and line[i] == '"':
                current += "\\" * (run // 2)
                if run % 2:
                    current += '"'
                    i += 1
            else:
                current += "\\" * run
        elif c == '"':
            if not quoted:
                quoted = True
            elif i + 1 < n and line[i + 1] == '"':
                current += '"'
                i += 1
            elif i + 1 < n:
                quoted = False
            # else: a closing quote that ends the line keeps quoting on, so
            # its argument is added below even when empty.
            i += 1
        else:
            current += c
            i += 1
    if current or quoted:
        arguments.append(current)
        ranges.append((begin, n))
    return arguments, ranges


def is_engine_separator(c: str) -> bool:
    return "\x01" <= c <= " "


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


def engine_arguments(launcher_arguments: list, default_log: str) -> tuple:
    """(passed on, one flag per argument; the launcher's switches; the engine
    log path in effect)."""
    passed_on, log, given = [], default_log, False
    for argument in launcher_arguments:
        text = text_copy(argument)
        passed_on.append(ascii_lower(text) != "/log")
        if passed_on[-1] and ascii_lower(text[:5]) == "/log=":
            log, given = text[5:].lstrip('"').rstrip('"'), True
    switches = ([] if given else ["/LOG=" + text_copy(log)]) + ["/RESTARTEXITCODE=3010"]
    return passed_on, switches, log


def without_bare_logs(line: str) -> str:
    """The caller's line with the units of its bare /LOG arguments cut out."""
    arguments, ranges = split_launcher_line(line)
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
    arguments, ranges = split_launcher_line(caller_line)
    _, switches, log = engine_arguments(arguments, default_log)
    passed = without_bare_logs(caller_line)[ranges[0][0]:] if ranges else ""
    line = f'"{engine_path}"' + (" " + passed if passed else "") + ('"' if passed.count('"') % 2 else "")
    for switch in switches:
        line += " " + (f'"{switch}"' if any(map(is_engine_separator, switch)) else switch)
    return line, log, switches
