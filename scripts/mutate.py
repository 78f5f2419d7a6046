#!/usr/bin/env python3
"""Regular-expression mutants of chosen lines of a C++ source file.

Each mutant changes one token of one line: a comparison, an arithmetic or logical operator, a shift, an integer
literal, true or false, a negation, or the whole statement. Text inside string and character literals and after
a line comment is never changed. Used by scripts/mutate.sh, which builds and tests each mutant.

  mutate.py list FILE LINES       one mutant a line: "LINE<TAB>ORIGINAL<TAB>MUTANT" (tabs in code as \\t)
  mutate.py apply FILE LINE TEXT  writes FILE with line LINE replaced by TEXT
  mutate.py self-test             checks the mutants of a few known lines
"""
import re
import sys

# Operators and their replacements. Longer operators are matched first, so "<=" is never read as "<".
_OPERATORS = [
    ("<<=", [">>="]), (">>=", ["<<="]),
    ("<=>", []),
    ("&&", ["||"]), ("||", ["&&"]),
    ("==", ["!="]), ("!=", ["=="]),
    ("<=", ["<", ">"]), (">=", [">", "<"]),
    ("<<", [">>"]), (">>", ["<<"]),
    ("+=", ["-="]), ("-=", ["+="]), ("*=", ["/="]), ("/=", ["*="]),
    ("++", ["--"]), ("--", ["++"]),
    ("->", []), ("::", []),
    ("<", ["<=", ">"]), (">", [">=", "<"]),
    ("+", ["-"]), ("-", ["+"]), ("*", ["/"]), ("/", ["*"]), ("%", ["*"]),
    ("&", ["|"]), ("|", ["&"]), ("^", ["&"]),
]
_OPERATOR_RE = re.compile("|".join(re.escape(op) for op, _ in _OPERATORS))
_REPLACEMENTS = dict(_OPERATORS)
_NUMBER_RE = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.])")
_BOOL_RE = re.compile(r"\b(true|false)\b")
_NOT_RE = re.compile(r"!(?!=)")


def _code_spans(line):
    """The parts of a line outside string and character literals and before a // comment, as (start, end)."""
    spans, start, i, quote = [], 0, 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
                start = i + 1
        elif c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < len(line) and line[i + 1].isalnum():
                i += 1
                continue
            spans.append((start, i))
            quote = c
        elif line.startswith("//", i) or line.startswith("/*", i):
            spans.append((start, i))
            return spans
        i += 1
    if not quote:
        spans.append((start, len(line)))
    return spans


def _is_template_bracket(line, pos, op):
    """True for the angle brackets of an include or a template argument list, which are not comparisons."""
    if line.lstrip().startswith("#include"):
        return True
    if op in ("<", ">"):
        before = line[:pos].rstrip()
        if op == "<" and re.search(r"\b(template|static_cast|reinterpret_cast|const_cast|dynamic_cast|std::\w+|"
                                   r"array|vector|span|optional|pair|tuple|function|unique_ptr|"
                                   r"shared_ptr|numeric_limits|map|set)$", before):
            return True
        if op == ">" and re.search(r"<[\w:,\s*&]*$", line[:pos]):
            return True
    return False


def mutants(line):
    """Every one-token mutant of a line of code."""
    out = []
    spans = _code_spans(line)

    def inside(pos):
        return any(a <= pos < b for a, b in spans)

    for m in _OPERATOR_RE.finditer(line):
        op = m.group(0)
        if not inside(m.start()) or _is_template_bracket(line, m.start(), op):
            continue
        # A unary minus or plus before a number or a name is a sign, mutated by dropping it below.
        for new in _REPLACEMENTS[op]:
            out.append(line[:m.start()] + new + line[m.end():])
        if op in ("-",) and re.match(r"[\s(,=\[{]*$", line[:m.start()][-3:] or "("):
            out.append(line[:m.start()] + line[m.end():])
    for m in _NUMBER_RE.finditer(line):
        if not inside(m.start()):
            continue
        text, suffix = m.group(1), m.group(2)
        try:
            value = int(text.replace("'", ""), 0)
        except ValueError:
            continue
        hexa = text.lower().startswith("0x")
        for new in sorted({value + 1, value - 1, 0 if value else 1} - {value}):
            if new < 0:
                continue
            rendered = hex(new) if hexa else str(new)
            out.append(line[:m.start()] + rendered + suffix + line[m.end():])
    for m in _BOOL_RE.finditer(line):
        if inside(m.start()):
            out.append(line[:m.start()] + ("false" if m.group(1) == "true" else "true") + line[m.end():])
    for m in _NOT_RE.finditer(line):
        if inside(m.start()):
            out.append(line[:m.start()] + line[m.end():])
    stripped = line.strip()
    # The whole statement removed: a call or an assignment that ends on this line.
    if stripped.endswith(";") and not stripped.startswith(("return", "case", "default", "}", "//")) and \
            not re.match(r"^(const|constexpr|static|auto|int|unsigned|bool|std::|[A-Z]\w*\s+\w+\s*[=;{(])", stripped):
        indent = line[:len(line) - len(line.lstrip())]
        out.append(indent + ";  // mutant: statement removed")
    # The condition of an if or a while negated, up to its matching parenthesis.
    m = re.match(r"^\s*(?:\}\s*else\s+)?(?:if|while)\s*\(", line)
    if m:
        depth, end = 1, None
        for i in range(m.end(), len(line)):
            if line[i] == "(":
                depth += 1
            elif line[i] == ")":
                depth -= 1
                if depth == 0:
                    end = i
                    break
        if end is not None:
            out.append(line[:m.end()] + "!(" + line[m.end():end] + ")" + line[end:])
    seen, unique = set(), []
    for text in out:
        if text != line and text not in seen:
            seen.add(text)
            unique.append(text)
    return unique


def parse_lines(text):
    """'12-14,20' -> [12, 13, 14, 20]."""
    result = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-", 1)
            result.extend(range(int(a), int(b) + 1))
        else:
            result.append(int(part))
    return result


def _escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t")


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: "\t" if m.group(1) == "t" else m.group(1), text)


def self_test():
    cases = {
        "  if (count < 4) return;": ["  if (count <= 4) return;", "  if (count > 4) return;",
                                     "  if (count < 5) return;", "  if (count < 3) return;",
                                     "  if (count < 0) return;", "  if (!(count < 4)) return;"],
        '  log("a < b");  // x < y': [],
        "  z = z + offset * 4096;": ["  z = z - offset * 4096;", "  z = z + offset / 4096;",
                                     "  z = z + offset * 4097;", "  z = z + offset * 4095;",
                                     "  z = z + offset * 0;", "  ;  // mutant: statement removed"],
        "std::array<std::int32_t, 5> entries{};": ["std::array<std::int32_t, 6> entries{};",
                                                    "std::array<std::int32_t, 4> entries{};",
                                                    "std::array<std::int32_t, 0> entries{};"],
    }
    failed = 0
    for line, expected in cases.items():
        got = mutants(line)
        for want in expected:
            if want not in got:
                print(f"missing mutant of {line!r}: {want!r} (got {got!r})")
                failed += 1
        if not expected and got and line.startswith('  log'):
            # Only the statement removal may touch a line whose operators are all in a string or a comment.
            if any(g != "  ;  // mutant: statement removed" for g in got):
                print(f"mutated a literal or a comment: {got!r}")
                failed += 1
    print("mutate.py self-test:", "failed" if failed else "passed")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "self-test":
        return self_test()
    if len(argv) == 4 and argv[1] == "list":
        with open(argv[2], encoding="utf-8") as f:
            text = f.read().split("\n")
        for number in parse_lines(argv[3]):
            if 1 <= number <= len(text):
                for mutant in mutants(text[number - 1]):
                    print(f"{number}\t{_escape(text[number - 1])}\t{_escape(mutant)}")
        return 0
    if len(argv) == 5 and argv[1] == "apply":
        with open(argv[2], encoding="utf-8") as f:
            text = f.read().split("\n")
        number = int(argv[3])
        text[number - 1] = _unescape(argv[4])
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write("\n".join(text))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
