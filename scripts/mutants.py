#!/usr/bin/env python3
"""Mutation testing of the library's decision rules.

Makes one small change at a time to the decision code (src/histogram,
src/table, src/pixel, src/pipeline) of a committed snapshot, rebuilds what the
change touches and runs the whole ctest suite of a Release build, command
tests included, stopping at the first failure. A change that no test notices
is a surviving mutant: a rule whose limit nothing pins.

The changes:
  op     a comparison operator:    <  <->  <=,   >  <->  >=
  const  a numeric constant or integer offset, one step either way: an
         integer by 1 (k + 3 -> k + 2, k + 4), a decimal in its last digit
         (0.45 -> 0.44, 0.46), a whole-valued decimal by 1 (150.0 -> 149.0)
  halving
         the rounding of a halved sum or difference: a parenthesised
         expression with a + or - at its top level, halved by / 2 or >> 1,
         rounds up instead: (a + b) / 2 -> (a + b + 1) / 2, (a - b) >> 1 ->
         (a - b + 1) >> 1. A halved call's result (f(a + b) / 2), a halved
         name (kBlockSize / 2) and a division by 2.0 are left alone: none
         of them is a choice of rounding for a sum.
  helper-constant
         a numeric constant passed whole as an argument of a function whose
         name says it compares (above, below, atLeast, atMost, lessThan,
         greaterThan, exceeds, under, over, within, between, each also with
         an `is` prefix: ratio.above(0.35), isAbove(a, 12)), one step either
         way as for const; the call must close on its own line. A constant
         inside a larger argument (lessThan(n, 0.9 * limit)) is an operand,
         mutated by const. In the
         decision code these calls are the edge threshold's ratio tests
         (above, below, atLeast, atMost) and the cell stage's exact tests of
         a count against a double (lessThan, greaterThan).

Each mutant is reported with the path it lies on for this processor, found by
calling Table_Bina_Ex on a few generated pages in a coverage build of the
snapshot:
  call   run by Table_Bina_Ex on this processor
  plain  a plain form that a vector form replaces here: run only with
         MORVANE_SIMD=OFF, so it is tested in a build with that option too
  unit   run by none of those calls: reached by unit tests only, or by nothing

The vector forms (*_sse2.cpp, *_avx2.cpp) are left out unless --vector is
given: the kernel differential tests compare each with its plain form.

Mutants that cannot change any output are listed with the reason in
scripts/mutants-equivalent.txt; they are reported, not run.

Examples:
  python3 scripts/mutants.py --quick                  # a few per file, HEAD
  python3 scripts/mutants.py --jobs 7 --scratch /tmp/mutants
  python3 scripts/mutants.py --list --files 'src/histogram/*'
  python3 scripts/mutants.py --operators halving,helper-constant --jobs 4
Exit status: 0 when no mutant outside the known equivalents survives, 1 when
some survive, 2 on a usage or setup error.
"""

import argparse
import concurrent.futures
import decimal
import fnmatch
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DECISION_DIRS = ("src/histogram", "src/table", "src/pixel", "src/pipeline")
VECTOR_FILE = re.compile(r"_(sse2|avx2)\.(cpp|h)$")
EQUIVALENTS = os.path.join(ROOT, "scripts", "mutants-equivalent.txt")
# The calls whose lines count as the call's path: Table_Bina_Ex itself on a
# few generated pages, in a program of this script's own, so that no test's
# choice of kernel tier counts.
PATH_DRIVER = r"""
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "morvane.h"

// A form: shaded paper, ruled boxes, a tinted band and strokes.
static std::vector<uint8_t> form(int32_t w, int32_t h, int32_t stride) {
    std::vector<uint8_t> p(static_cast<size_t>(stride) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t v = 200 + (x * 7 + y * 3) % 40;
            if (y % 97 < 2 || x % 131 < 2) v = 20;
            else if (y % 97 > 10 && y % 97 < 30 && x % 131 > 4) v = 150;
            else if (y % 97 > 40 && y % 97 < 55 && x % 9 < 2) v = 30;
            p[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(v);
        }
    return p;
}

int main() {
    const int32_t sizes[][2] = {{90, 70}, {401, 303}, {997, 703}};
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1], stride = (w + 3) / 4 * 4;
        std::vector<uint8_t> page = form(w, h, stride);
        std::vector<uint8_t> noisy = page;
        uint32_t r = 12345;
        for (uint8_t& v : noisy) { r = r * 1103515245u + 12345u; v = static_cast<uint8_t>(r >> 24); }
        for (const std::vector<uint8_t>* in : {&page, &noisy}) {
            for (int32_t contrast : {0, 25, -25}) {
                const int32_t outStride = (w + 31) / 32 * 4;
                std::vector<uint8_t> out(static_cast<size_t>(outStride) * h);
                if (Table_Bina_Ex(in->data(), stride, h, 0, 0, w, h, out.data(),
                                  static_cast<uint32_t>(out.size()), outStride, contrast) != 1)
                    return 1;
            }
        }
    }
    return 0;
}
"""
CONFIGURE = ["-DCMAKE_BUILD_TYPE=Release", "-DMORVANE_BUILD_PYTHON=OFF",
             "-DMORVANE_BUILD_BENCH=OFF", "-DMORVANE_BUILD_FUZZ=OFF"]


def run(cmd, cwd=None, timeout=None, env=None):
    return subprocess.run(cmd, cwd=cwd, timeout=timeout, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


# ---------------------------------------------------------------- finding mutants

def mask_code(text):
    """The source with comments, string and character literals and
    preprocessor lines blanked out, columns kept."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#" or (line_start and c in " \t" and
                                       text[i:].lstrip(" \t").startswith("#")):
            j = i
            while j < n and text[j] != "\n":
                # a preprocessor line continued with a backslash
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    out[j] = " "
                    j += 2
                    continue
                out[j] = " "
                j += 1
            i = j
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if text[k] != "\n":
                    out[k] = " "
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            for k in range(i, min(j + 1, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def plain_only_lines(text):
    """Lines compiled only without the vector forms: the #else branch of an
    #if on MORVANE_HAVE_SSE2 / _AVX2, or the #ifdef MORVANE_NO_SIMD branch."""
    plain = set()
    stack = []  # per #if: (is a vector switch, in the plain branch now)
    for number, line in enumerate(text.split("\n"), 1):
        s = line.strip()
        if s.startswith("#if"):
            if re.search(r"MORVANE_HAVE_(SSE2|AVX2)", s) and not s.startswith("#ifndef"):
                stack.append((True, False))
            elif re.search(r"#ifdef\s+MORVANE_NO_SIMD|#if\s+!\s*MORVANE_HAVE_", s):
                stack.append((True, True))
            else:
                stack.append((False, False))
        elif s.startswith("#else") or s.startswith("#elif"):
            if stack:
                vector, branch = stack[-1]
                stack[-1] = (vector, not branch if vector else False)
        elif s.startswith("#endif"):
            if stack:
                stack.pop()
        elif any(vector and branch for vector, branch in stack):
            plain.add(number)
    return plain


OPERATOR = re.compile(r"(?<=\s)(<=|>=|<|>)(?=\s)")
NUMBER = re.compile(r"(?<![\w.])(\d+\.\d*|\.\d+|\d+)([eE][-+]?\d+)?([uUlLfF]*)(?![\w.])")
DECLARATION = re.compile(r"^\s*(?:(?:static|const|constexpr)\s+)*[A-Za-z_][\w:<>]*\s+"
                         r"[A-Za-z_]\w*\s*\[([^\]]*)\]")
OPERATOR_SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}


def constant_steps(literal, exponent, suffix):
    """The two neighbours of a numeric literal, as source text."""
    if "." not in literal and not exponent:
        value = int(literal)
        steps = [value - 1, value + 1] if value > 0 else [value + 1]
        return [f"{v}{suffix}" for v in steps]
    if exponent:
        power = int(exponent[1:])
        return [f"{literal}e{power - 1}{suffix}", f"{literal}e{power + 1}{suffix}"]
    whole, fraction = literal.split(".")
    value = decimal.Decimal(literal if whole else "0" + literal)
    if fraction.strip("0") == "":
        step = decimal.Decimal(1)
        places = len(fraction)
    else:
        # One unit of the second significant digit (0.4 -> 0.39, 0.41;
        # 0.035 -> 0.034, 0.036), or of the last digit written when that is
        # finer (61.44 -> 61.43, 61.45).
        second = decimal.Decimal(1).scaleb(value.adjusted() - 1)
        last = decimal.Decimal(1).scaleb(-len(fraction))
        step = min(second, last)
        places = max(len(fraction), -step.adjusted())
    result = []
    for v in (value - step, value + step):
        if v < 0:
            continue
        result.append(f"{v:.{max(places, 1)}f}" + suffix)
    return result


# An operator with an operand before it: a unary minus, as in -1, is no
# offset.
BINARY_BEFORE = re.compile(r"[\w)\]]\s*(?:(?<![-+<>=!])(?:[-+*/]|[<>]=?|==|!=))\s*$")
BINARY_AFTER = re.compile(r"^\s*(?:[-+*/](?![-+>=])|[<>]=?(?![<>])|==|!=)")
NAMED_CONSTANT = re.compile(r"^\s*constexpr\s+[\w:]+\s+k\w*\s*=\s*$")


def is_decision_literal(code, start, end):
    """A literal that a comparison, a ratio or an offset uses: an operand of
    + - * / or of a comparison, or the value of a named constant. Starting
    values, indexes, arguments and result codes are left alone."""
    before, after = code[:start], code[end:]
    if NAMED_CONSTANT.match(before) and after.strip() == ";":
        return True
    if re.search(r"(<<|>>|(?<!&)&|(?<!\|)\|)\s*$", before) or \
            re.match(r"^\s*(<<|>>|&(?!&)|\|(?!\|))", after):
        return False
    return bool(BINARY_BEFORE.search(before) or BINARY_AFTER.match(after))


OPERAND = r"[\w.\[\]>*+ -]+?"
CLAMP = re.compile(r"if \((?:[^()]*&&)?\s*(?P<a>" + OPERAND + r")\s*(?P<op><=|>=|<|>)\s*(?P<b>" + OPERAND +
                   r")\s*\)\s*(?P<t>[\w.\[\]>-]+?)\s*=\s*(?P<v>[^;]+?)\s*;")
CHOICE = re.compile(r"(?P<a>[\w.\[\]]+)\s*(?P<op><=|>=|<|>)\s*(?P<b>[\w.\[\]]+)\s*\?\s*"
                    r"(?P<x>[\w.\[\]]+)\s*:\s*(?P<y>[\w.\[\]]+)\s*[;,)]")


def equal_at_equality(code, column):
    """Why swapping the operator at `column` between strict and non-strict
    cannot change anything, or None: the two forms differ only when both
    sides are equal, and there `if (a < b) a = b;` or `a < b ? a : b` gives
    the same value either way."""
    for pattern in (CLAMP, CHOICE):
        for m in pattern.finditer(code):
            if m.start("op") != column:
                continue
            a, b = m.group("a").strip(), m.group("b").strip()
            x, y = (m.group("t"), m.group("v")) if pattern is CLAMP else (m.group("x"),
                                                                          m.group("y"))
            if {x.strip(), y.strip()} == {a, b} or (pattern is CLAMP and x.strip() == a and
                                                      y.strip() == b):
                return "at equality both forms give the same value (a clamp or a min/max)"
    return None


OPERATORS = ("op", "const", "halving", "helper-constant")
# A halving: / 2 or >> 1 (not / 2.0, not / 20) after a closing parenthesis.
HALVING = re.compile(r"\)(\s*(?:/\s*2|>>\s*1))(?![\w.])")
# A function whose name says that it compares its arguments.
COMPARING_CALL = re.compile(r"(?<![\w])(?:is_?)?(?:above|below|at_?least|at_?most|less_?than|"
                            r"greater_?than|exceeds?|under|over|within|between)\s*\(",
                            re.IGNORECASE)
WHOLE_LITERAL = re.compile(r"\s*-?\s*" + NUMBER.pattern + r"\s*$")


def opening_paren(code, close):
    """The column of the ( that the ) at `close` closes, or None."""
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == ")":
            depth += 1
        elif code[i] == "(":
            depth -= 1
            if depth == 0:
                return i
    return None


def has_top_level_sum(inner):
    """Whether an expression has a binary + or - outside any parentheses or
    brackets (a unary sign, as in (-a) or (a * -1), is none)."""
    depth = 0
    previous = ""
    for i, c in enumerate(inner):
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif depth == 0 and c in "+-":
            pair = inner[i:i + 2]
            after_arrow = inner[i - 1:i + 1] if i else ""
            if pair in ("++", "--", "->") or after_arrow in ("++", "--"):
                previous = c
                continue
            if re.match(r"[\w)\]]", previous or ""):
                return True
        if not c.isspace():
            previous = c
    return False


def halving_mutants(code):
    """(column, old, new) of each halved sum or difference on a line: old is
    the whole halving as written, new the same rounding up."""
    found = []
    for m in HALVING.finditer(code):
        close = m.start()
        start = opening_paren(code, close)
        if start is None:
            continue
        # f(a + b) / 2 halves a call's result, x[(i + j)] / 2 an element.
        if start > 0 and re.match(r"[\w\]]", code[start - 1]):
            continue
        inner = code[start + 1:close]
        if not has_top_level_sum(inner):
            continue
        old = code[start:m.end()]
        found.append((start, old, code[start:close] + " + 1" + code[close:m.end()]))
    return found


def split_arguments(code, open_paren):
    """(start, end) of each top-level argument of the call whose ( is at
    `open_paren`, or [] when the call does not close on the line."""
    spans, depth, start = [], 0, open_paren + 1
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                return spans
        elif c == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
    return []


def helper_constants(code):
    """Columns and matches of the literals passed whole to comparing calls."""
    found = []
    for call in COMPARING_CALL.finditer(code):
        # A definition or declaration (bool above(double bound)) passes none.
        for a, b in split_arguments(code, call.end() - 1):
            if WHOLE_LITERAL.match(code[a:b]):
                m = NUMBER.search(code, a, b)
                found.append(m)
    return found


def find_mutants(relpath, text):
    code_lines = mask_code(text).split("\n")
    source_lines = text.split("\n")
    plain = plain_only_lines(text)
    mutants = []
    for number, code in enumerate(code_lines, 1):
        if not code.strip() or code.lstrip().startswith("static_assert"):
            continue
        skip_spans = []
        declaration = DECLARATION.match(code)
        if declaration:
            skip_spans.append(declaration.span(1))
        found = []
        automatic = {}
        for m in OPERATOR.finditer(code):
            found.append((m.start(), m.group(1), [OPERATOR_SWAP[m.group(1)]], "op"))
            why = equal_at_equality(code, m.start())
            if why:
                automatic[m.start()] = why
        for m in NUMBER.finditer(code):
            if any(a <= m.start() < b for a, b in skip_spans):
                continue
            if not is_decision_literal(code, m.start(), m.end()):
                continue
            literal, exponent, suffix = m.group(1), m.group(2) or "", m.group(3)
            steps = constant_steps(literal, exponent, suffix)
            # A negative index would only read outside the array.
            before = code[:m.start()].rstrip()
            if literal == "0" and before.endswith("["):
                steps = [s for s in steps if not s.startswith("-")]
            found.append((m.start(), m.group(0), steps, "const"))
        for m in helper_constants(code):
            if any(c == m.start() for c, _, _, _ in found):
                continue
            steps = constant_steps(m.group(1), m.group(2) or "", m.group(3))
            found.append((m.start(), m.group(0), steps, "helper-constant"))
        for column, old, new in halving_mutants(code):
            found.append((column, old, [new], "halving"))
        for column, old, news, kind in sorted(found):
            # Which occurrence of this text on the line: the key that the
            # equivalents list uses, as line numbers move with every edit.
            occurrence = sum(1 for c, o, _, _ in found if o == old and c < column) + 1
            for new in news:
                mutants.append({
                    "file": relpath, "line": number, "column": column + 1, "old": old,
                    "new": new, "kind": kind, "occurrence": occurrence,
                    "code": source_lines[number - 1].strip(),
                    "plain_only": number in plain,
                    "automatic": automatic.get(column) if kind == "op" else None,
                })
    return mutants


def decision_files(tree, patterns, vector):
    files = []
    for folder in DECISION_DIRS:
        base = os.path.join(tree, folder)
        for name in sorted(os.listdir(base)):
            rel = f"{folder}/{name}"
            if not name.endswith((".cpp", ".h")):
                continue
            if VECTOR_FILE.search(name) and not vector:
                continue
            if patterns and not any(fnmatch.fnmatch(rel, p) for p in patterns):
                continue
            files.append(rel)
    return files


def mutant_id(m):
    return f"{m['file']}:{m['line']}:{m['column']}  {m['old']} -> {m['new']}"


# ---------------------------------------------------------------- known equivalents

def load_equivalents(path):
    """Lines of: file <TAB> code line <TAB> old -> new [#occurrence] <TAB> why.
    The code line, not its number, names the place: numbers move."""
    entries = {}
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                sys.exit(f"{path}:{number}: expected four tab-separated fields")
            file, code, change, why = parts
            # old and new may hold spaces (a halving); ` -> ` parts them.
            m = re.fullmatch(r"\s*(\S+|\S.*?\S)\s+->\s+(\S+|\S.*?\S)\s*(?:#(\d+))?\s*",
                             change)
            if not m:
                sys.exit(f"{path}:{number}: change must read `old -> new [#n]`")
            key = (file, code.strip(), m.group(1), m.group(2), int(m.group(3) or 1))
            entries[key] = why.strip()
    return entries


def equivalent_reason(m, entries):
    return entries.get((m["file"], m["code"], m["old"], m["new"], m["occurrence"]))


# ---------------------------------------------------------------- scratch trees

def export_tree(commit, directory):
    if os.path.exists(directory):
        shutil.rmtree(directory)
    os.makedirs(directory)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", directory], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise RuntimeError(f"git archive {commit} failed")


def configure_and_build(tree, build, extra, jobs, targets=None):
    r = run(["cmake", "-S", tree, "-B", build] + CONFIGURE + extra)
    if r.returncode != 0:
        raise RuntimeError(f"configure {build} failed:\n{r.stdout[-3000:]}")
    cmd = ["cmake", "--build", build, "-j", str(jobs)]
    for t in targets or []:
        cmd += ["--target", t]
    r = run(cmd)
    if r.returncode != 0:
        raise RuntimeError(f"build {build} failed:\n{r.stdout[-3000:]}")


def coverage_of(tree, scratch, simd, jobs):
    """Lines of the decision files that Table_Bina_Ex runs on a few pages, in a
    coverage build with the vector forms on or off: {file: {line: count}}."""
    build = os.path.join(scratch, f"coverage-{'simd' if simd else 'plain'}")
    # Unoptimised, so that every line keeps its own count.
    flags = ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS=--coverage",
             "-DCMAKE_EXE_LINKER_FLAGS=--coverage", "-DCMAKE_SHARED_LINKER_FLAGS=--coverage",
             "-DMORVANE_BUILD_CLI=OFF", f"-DMORVANE_SIMD={'ON' if simd else 'OFF'}"]
    configure_and_build(tree, build, flags, jobs, ["morvane_core", "morvane_heap_system"])
    driver = os.path.join(build, "path_driver")
    with open(driver + ".cpp", "w", encoding="utf-8") as f:
        f.write(PATH_DRIVER)
    libraries = [os.path.join(build, "src", name)
                 for name in ("libmorvane_core.a", "libmorvane_heap_system.a")]
    generated = [os.path.dirname(os.path.join(root, name))
                 for root, _, names in os.walk(build) for name in names
                 if name == "morvane_version.h"]
    includes = [flag for d in [os.path.join(tree, "include")] + generated[:1] for flag in ("-I", d)]
    r = run(["c++", "-std=c++17", "--coverage"] + includes + [driver + ".cpp"] + libraries +
            ["-o", driver])
    if r.returncode != 0:
        raise RuntimeError(f"the path driver does not build:\n{r.stdout[-3000:]}")
    objects = os.path.join(build, "src", "CMakeFiles", "morvane_objects.dir")
    for root, _, names in os.walk(objects):
        for name in names:
            if name.endswith(".gcda"):
                os.remove(os.path.join(root, name))
    r = run([driver])
    if r.returncode != 0:
        raise RuntimeError(f"the path driver failed in {build}:\n{r.stdout[-3000:]}")
    lines = {}
    for root, _, names in os.walk(objects):
        for name in names:
            if not name.endswith(".gcda"):
                continue
            r = run(["gcov", "--json-format", "--stdout", os.path.join(root, name)], cwd=root)
            for chunk in r.stdout.splitlines():
                if not chunk.startswith("{"):
                    continue
                for f in json.loads(chunk).get("files", []):
                    path = os.path.relpath(os.path.realpath(os.path.join(root, f["file"])),
                                           os.path.realpath(tree))
                    table = lines.setdefault(path, {})
                    for entry in f["lines"]:
                        n = entry["line_number"]
                        table[n] = max(table.get(n, 0), entry["count"])
    return lines


def line_count(table, line):
    """The count of a line, or of the statement it continues (gcov puts a
    multi-line statement on one of its lines)."""
    for back in range(0, 4):
        if line - back in table:
            return table[line - back]
    return None


class Worker:
    """One scratch copy of the snapshot with its own builds."""

    def __init__(self, index, commit, scratch, build_jobs, test_jobs, timeout):
        self.tree = os.path.join(scratch, f"worker{index}")
        self.commit = commit
        self.build_jobs = build_jobs
        self.test_jobs = test_jobs
        self.timeout = timeout
        self.builds = {}

    def prepare(self):
        export_tree(self.commit, self.tree)
        self.build(simd=True)

    def build(self, simd):
        if simd not in self.builds:
            b = os.path.join(self.tree, "build", "simd" if simd else "plain")
            configure_and_build(self.tree, b, [f"-DMORVANE_SIMD={'ON' if simd else 'OFF'}"],
                                self.build_jobs)
            self.builds[simd] = b
        return self.builds[simd]

    def suite(self, build):
        """'pass', 'fail' or 'build': the rebuild and the suite, fail-fast."""
        r = run(["cmake", "--build", build, "-j", str(self.build_jobs)])
        if r.returncode != 0:
            return "build", r.stdout
        try:
            r = run(["ctest", "--test-dir", build, "--stop-on-failure", "-j", str(self.test_jobs),
                     "--timeout", str(self.timeout), "-Q", "--output-on-failure"],
                    timeout=self.timeout * 4)
        except subprocess.TimeoutExpired:
            return "fail", "the suite ran out of time"
        return ("pass" if r.returncode == 0 else "fail"), r.stdout

    def test(self, mutant):
        path = os.path.join(self.tree, mutant["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        lines = original.split("\n")
        line = lines[mutant["line"] - 1]
        c = mutant["column"] - 1
        assert line[c:c + len(mutant["old"])] == mutant["old"], mutant_id(mutant)
        lines[mutant["line"] - 1] = line[:c] + mutant["new"] + line[c + len(mutant["old"]):]
        results = {}
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            forms = [False] if mutant["plain_only"] else [True]
            if mutant["path"] == "plain" and not mutant["plain_only"]:
                forms = [True, False]
            for simd in forms:
                outcome, log = self.suite(self.build(simd))
                results["simd" if simd else "plain"] = outcome
                if outcome != "pass":
                    mutant["log"] = log[-2000:]
                    break
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        outcomes = set(results.values())
        if "build" in outcomes:
            return "stillborn", results
        return ("killed" if "fail" in outcomes else "survived"), results


# ---------------------------------------------------------------- the run

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--commit", default="HEAD", help="the commit to test (default HEAD)")
    parser.add_argument("--quick", nargs="?", type=int, const=3, default=None, metavar="N",
                        help="sample N mutants per file (default 3)")
    parser.add_argument("--seed", type=int, default=1, help="the sample's random seed")
    parser.add_argument("--jobs", type=int, default=max(1, min(7, (os.cpu_count() or 2) // 2)),
                        help="parallel workers, one scratch copy and build each")
    parser.add_argument("--scratch", default=None,
                        help="folder for the scratch copies (default: a temporary folder)")
    parser.add_argument("--files", nargs="*", default=[], metavar="GLOB",
                        help="only these files, e.g. 'src/histogram/*'")
    parser.add_argument("--operators", default=",".join(OPERATORS), metavar="LIST",
                        help="only these kinds of change, comma-separated, from "
                             f"{','.join(OPERATORS)} (default all)")
    parser.add_argument("--vector", action="store_true", help="also mutate the vector forms")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--run-equivalents", action="store_true",
                        help="run the known equivalent mutants too")
    parser.add_argument("--only-equivalents", action="store_true",
                        help="run only the known equivalent mutants, to check that none dies")
    parser.add_argument("--results", default=None, help="write every outcome to this JSON file")
    parser.add_argument("--survivors-of", default=None, metavar="RESULTS",
                        help="run only the mutants that survived in an earlier run's --results "
                             "file (found by their code line, not its number)")
    parser.add_argument("--all-of", nargs="*", default=[], metavar="GLOB",
                        help="with --survivors-of: every mutant of these files, e.g. the files "
                             "changed since that run")
    args = parser.parse_args()

    operators = [o.strip() for o in args.operators.split(",") if o.strip()]
    unknown = [o for o in operators if o not in OPERATORS]
    if unknown or not operators:
        print(f"mutants: unknown operator: {','.join(unknown) or args.operators} "
              f"(known: {','.join(OPERATORS)})", file=sys.stderr)
        return 2

    commit = run(["git", "-C", ROOT, "rev-parse", "--verify", args.commit + "^{commit}"])
    if commit.returncode != 0:
        print(f"mutants: no such commit: {args.commit}", file=sys.stderr)
        return 2
    commit = commit.stdout.strip()
    scratch = os.path.abspath(args.scratch or os.path.join(tempfile.gettempdir(),
                                                           f"morvane-mutants-{commit[:12]}"))
    os.makedirs(scratch, exist_ok=True)

    snapshot = os.path.join(scratch, "snapshot")
    export_tree(commit, snapshot)
    mutants = []
    for rel in decision_files(snapshot, args.files, args.vector):
        with open(os.path.join(snapshot, rel), encoding="utf-8") as f:
            found = [m for m in find_mutants(rel, f.read()) if m["kind"] in operators]
        if args.quick is not None and len(found) > args.quick:
            found = sorted(random.Random(f"{args.seed}:{rel}").sample(found, args.quick),
                           key=lambda m: (m["line"], m["column"], m["new"]))
        mutants += found
    if args.survivors_of:
        with open(args.survivors_of, encoding="utf-8") as f:
            earlier = {(m["file"], m["code"], m["old"], m["new"], m["occurrence"])
                       for m in json.load(f) if m.get("outcome") == "survived"}
        mutants = [m for m in mutants
                   if any(fnmatch.fnmatch(m["file"], g) for g in args.all_of) or
                   (m["file"], m["code"], m["old"], m["new"], m["occurrence"]) in earlier]
    equivalents = load_equivalents(EQUIVALENTS)
    for m in mutants:
        m["equivalent"] = equivalent_reason(m, equivalents) or m["automatic"]
    unused = set(equivalents) - {(m["file"], m["code"], m["old"], m["new"], m["occurrence"])
                                 for m in mutants}
    if args.list:
        for m in mutants:
            note = "  (equivalent)" if m["equivalent"] else ""
            print(f"{mutant_id(m)}   {m['kind']}{note}")
        print(f"{len(mutants)} mutants")
        return 0

    print(f"mutants: commit {commit[:12]}, {len(mutants)} mutants, {args.jobs} workers, "
          f"scratch {scratch}", flush=True)
    started = time.time()
    cores = os.cpu_count() or 2
    build_jobs = max(1, min(4, cores // max(1, args.jobs)))
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        on = pool.submit(coverage_of, snapshot, scratch, True, max(2, build_jobs))
        off = pool.submit(coverage_of, snapshot, scratch, False, max(2, build_jobs))
        coverage = {True: on.result(), False: off.result()}
    for m in mutants:
        on = line_count(coverage[True].get(m["file"], {}), m["line"])
        off = line_count(coverage[False].get(m["file"], {}), m["line"])
        if m["plain_only"] or (not on and off):
            m["path"] = "plain"
        elif on:
            m["path"] = "call"
        else:
            m["path"] = "unit"

    workers = [Worker(i, commit, scratch, build_jobs, 2, 120) for i in range(args.jobs)]
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for future in [pool.submit(w.prepare) for w in workers]:
            future.result()
    baseline, log = workers[0].suite(workers[0].build(True))
    if baseline != "pass":
        print(f"mutants: the suite fails on the unchanged snapshot:\n{log[-3000:]}",
              file=sys.stderr)
        return 2
    print(f"mutants: snapshot builds and passes ({time.time() - started:.0f} s)", flush=True)

    if args.only_equivalents:
        mutants = [m for m in mutants if m["equivalent"]]
    todo = [m for m in mutants if args.run_equivalents or args.only_equivalents or
            not m["equivalent"]]
    for m in mutants:
        if m not in todo:
            m["outcome"] = "equivalent"
    free = list(workers)
    lock = threading.Lock()
    done = [0]

    def job(m):
        with lock:
            w = free.pop()
        try:
            m["outcome"], m["builds"] = w.test(m)
        finally:
            with lock:
                free.append(w)
                done[0] += 1
                forms = ",".join(f"{k}:{v}" for k, v in m["builds"].items())
                tag = m["outcome"].upper()
                if m["outcome"] == "survived" and m["equivalent"]:
                    tag = "SURVIVED (known equivalent)"
                print(f"[{done[0]}/{len(todo)}] {tag:9} {mutant_id(m)}  [{m['path']}; {forms}]",
                      flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for future in [pool.submit(job, m) for m in todo]:
            future.result()

    counts = {}
    for m in mutants:
        counts[m["outcome"]] = counts.get(m["outcome"], 0) + 1
    for m in mutants:
        if m["outcome"] == "equivalent":
            print(f"EQUIVALENT {mutant_id(m)}  [{m['path']}]  {m['equivalent']}")
    for m in mutants:
        if m["equivalent"] and m["outcome"] == "killed":
            print(f"LISTED AS EQUIVALENT BUT KILLED  {mutant_id(m)}  [{m['path']}]")
    survivors = [m for m in mutants if m["outcome"] == "survived" and not m["equivalent"]]
    for m in survivors:
        print(f"SURVIVED  {mutant_id(m)}  [{m['path']}]   {m['code']}")
    # Only a run over every mutant can tell an entry that nothing matches.
    complete = not (args.files or args.quick is not None or args.survivors_of or
                    set(operators) != set(OPERATORS))
    for key in (sorted(unused) if complete else []):
        print(f"mutants: note: equivalents entry matches no mutant: {key[0]}: {key[1]}",
              file=sys.stderr)
    print(f"mutants: {len(mutants)} made, {counts.get('killed', 0)} killed, "
          f"{len(survivors)} surviving, {counts.get('equivalent', 0)} known equivalent, "
          f"{counts.get('stillborn', 0)} not compiling; {time.time() - started:.0f} s")
    if args.results:
        with open(args.results, "w", encoding="utf-8") as f:
            json.dump(mutants, f, indent=1)
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
