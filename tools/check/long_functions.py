#!/usr/bin/env python3
"""Lists the functions longer than a limit in the C++ sources under the given folders.

usage: long_functions.py [--limit N] [--report-only FOLDER]... <root> <folder>...

A function's length runs from the first line of its signature to its closing brace. A function
that truly reads best whole says so on the line right above its signature, with a comment that
starts "// Kept whole:" and gives the reason; it is listed but not counted. The check exits 1
when an unexplained long function lies outside every --report-only folder (those are listed
and do not fail). Braces are matched after comments, strings and character literals are
blanked, which is enough for this tree's sources.
"""
import os
import re
import sys

EXTENSIONS = ('.cpp', '.cc', '.h', '.hpp', '.inc')
REASON = re.compile(r'^\s*//\s*Kept whole:\s*\S')
# Words that open a brace which is not a function body.
NOT_A_BODY = re.compile(r'\b(struct|class|union|enum|namespace)\b[^()]*$|=\s*$|\bextern\s+"C"\s*$')
AFTER_PARAMS = re.compile(r'\)\s*(const|noexcept|override|final|mutable|volatile|&|&&|->\s*[\w:<>,\s*&]+|\s)*$')


def blank(text):
    """Comments, strings and character literals become spaces; newlines stay so lines count."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator (1'000)
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(' ' * (j - i))
            i = j
        elif c == '#' and (i == 0 or text[i - 1] == '\n' or text[:i].rsplit('\n', 1)[-1].strip() == ''):
            # A preprocessor line (with its continuations) holds no braces that count.
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != '\\':
                    break
                j = k + 1
            out.append(re.sub(r'[^\n]', ' ', text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def functions(text):
    """(first line, last line) of each function body that is not inside another function."""
    code = blank(text)
    found = []
    depth = 0
    body_depth = None  # the depth of the enclosing function body's brace, when inside one
    start = None
    head_from = 0  # where the text before the next brace at this level starts
    line_of = [0] * (len(code) + 1)
    line = 1
    for i, c in enumerate(code):
        line_of[i] = line
        if c == '\n':
            line += 1
    for i, c in enumerate(code):
        if c == '{':
            if body_depth is None:
                head = code[head_from:i]
                if AFTER_PARAMS.search(head) and not NOT_A_BODY.search(head.split(')')[0] if ')' in head else head) \
                        and not NOT_A_BODY.search(head):
                    stripped = head.lstrip()
                    if stripped:
                        body_depth = depth
                        start = line_of[head_from + len(head) - len(stripped)]
            depth += 1
            head_from = i + 1
        elif c == '}':
            depth -= 1
            if body_depth is not None and depth == body_depth:
                found.append((start, line_of[i]))
                body_depth = None
            head_from = i + 1
        elif c == ';' and body_depth is None:
            head_from = i + 1
    return found


def scan(root, folders, limit):
    rows = []
    for folder in folders:
        for top, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(EXTENSIONS):
                    continue
                path = os.path.join(top, f)
                text = open(path, encoding='utf-8', errors='replace').read()
                lines = text.split('\n')
                for first, last in functions(text):
                    length = last - first + 1
                    if length <= limit:
                        continue
                    above = lines[first - 2] if first >= 2 else ''
                    rows.append((os.path.relpath(path, root), first, length, bool(REASON.match(above))))
    return rows


def main(argv):
    limit = 100
    report_only = []
    rest = []
    i = 0
    while i < len(argv):
        if argv[i] == '--limit':
            limit = int(argv[i + 1])
            i += 2
        elif argv[i] == '--report-only':
            report_only.append(argv[i + 1].rstrip('/') + '/')
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    if len(rest) < 2:
        print(__doc__.strip().split('\n\n')[1], file=sys.stderr)
        return 2
    root, folders = rest[0], rest[1:]
    failing = 0
    explained = 0
    reported = 0
    for rel, first, length, has_reason in scan(root, folders, limit):
        if has_reason:
            explained += 1
            continue
        if any(rel.startswith(p) for p in report_only):
            reported += 1
            print('%s:%d: %d lines (report only)' % (rel, first, length))
        else:
            failing += 1
            print('%s:%d: %d lines, over %d with no "// Kept whole:" reason above it' % (rel, first, length, limit))
    print('%d unexplained over %d lines, %d report-only, %d kept whole with a reason' % (failing, limit, reported, explained))
    return 1 if failing else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
