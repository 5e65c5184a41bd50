#!/usr/bin/env python3
"""Finds the fields of the run record's sub-records that the game reads and nothing writes, and
compares them with the list in src/dunmorvale/README.md.

A field is named by its sub-record and name (`cues.threat_level`). It is written where the game
assigns to it (=, op=, ++, --), takes its address or a non-const reference to it, or hands
it to memset/memcpy; it is read
anywhere else. Sub-records are the nested records of KsRun declared as `struct ... { ... } name;`.

usage: unwritten_fields.py <src> [--list]   (--list prints the unwritten fields and exits 0)
Exit status 1 names every field that is unwritten but not listed, or listed but written or gone.
"""
import os
import re
import sys

SUB_OPEN = re.compile(r"^\s*struct\s+\w+\s*\{\s*$")
SUB_CLOSE = re.compile(r"^\s*\}\s*(\w+)\s*;")
FIELD = re.compile(r"^\s*(?:const\s+)?[\w:<>]+\s+([^;()]+);")


def run_subrecords(header):
    """{sub-record name: [field names]} for the nested records of KsRun."""
    lines = open(header, encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if re.match(r"^struct KsRun\s*\{", l))
    subs, depth, fields = {}, 0, []
    for line in lines[start + 1:]:
        code = line.split("//")[0]
        if depth == 0 and re.match(r"^\};", code):
            break
        if SUB_OPEN.match(code):
            depth += 1
            fields = [] if depth == 1 else fields
            continue
        m = SUB_CLOSE.match(code)
        if m and depth > 0:
            depth -= 1
            if depth == 0:
                subs[m.group(1)] = fields
            continue
        if depth == 1:
            f = FIELD.match(code)
            if f:
                for name in f.group(1).split(","):
                    name = re.sub(r"\[.*?\]", "", name).strip()
                    if re.fullmatch(r"\w+", name):
                        fields.append(name)
    return subs


def sources(src):
    root = os.path.join(src, "dunmorvale")
    text = []
    for d, _, files in os.walk(root):
        for f in files:
            if f.endswith((".cpp", ".h")):
                body = open(os.path.join(d, f), encoding="utf-8").read()
                body = re.sub(r"//[^\n]*", "", body)
                text.append(body)
    return "\n".join(text)


def unwritten(src):
    subs = run_subrecords(os.path.join(src, "dunmorvale", "data", "ks_records.h"))
    code = sources(src)
    at = {}
    # Overlapping, so that `run.cues.x` counts as `cues.x` too: (start, end) of each `a.b`.
    for m in re.finditer(r"\b(?=((\w+)\s*\.\s*(\w+)\b))", code):
        at.setdefault((m.group(2), m.group(3)), []).append((m.start(), m.start() + len(m.group(1))))
    found = []
    for sub, fields in subs.items():
        for f in fields:
            uses = at.get((sub, f), [])
            if not uses:
                continue
            written = False
            for start, end in uses:
                after = code[end:end + 80]
                before = code[max(0, start - 120):start]
                before = re.split(r"[;{}]", before)[-1]  # the statement so far
                tail = re.match(r"\s*(?:\[[^\]]*\]\s*)*(?:\.\s*\w+\s*(?:\[[^\]]*\]\s*)*)*", after)
                rest = after[tail.end():]
                if re.match(r"(?:[-+*/|&^]|<<|>>)?=(?!=)", rest) or re.match(r"(?:\+\+|--)", rest):
                    written = True
                elif re.search(r"(?:\+\+|--|&)\s*[\w\->.\[\]]*$", before) and not re.search(r"&&\s*[\w\->.\[\]]*$", before):
                    written = True
                elif re.search(r"\b(?:memset|memcpy)\s*\(\s*[\w\->.\[\]&]*$", before):
                    written = True
                elif re.search(r"(?<!const )\b[\w:]+\s*&\s*\w+\s*=\s*[\w\->.\[\]]*$", before):
                    written = True  # bound to a reference that may write it
                if written:
                    break
            if not written:
                found.append("%s.%s" % (sub, f))
    return sorted(found)


def readme_list(src):
    text = open(os.path.join(src, "dunmorvale", "README.md"), encoding="utf-8").read()
    m = re.search(r"<!-- unwritten fields -->(.*?)<!-- end unwritten fields -->", text, re.S)
    if not m:
        return None
    return sorted(set(re.findall(r"^\| `([\w.]+)` \|", m.group(1), re.M)))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    src = sys.argv[1]
    found = unwritten(src)
    if "--list" in sys.argv:
        print("\n".join(found))
        return 0
    listed = readme_list(src)
    if listed is None:
        print("src/dunmorvale/README.md: no list of unwritten fields")
        return 1
    bad = 0
    for f in found:
        if f not in listed:
            print("%s is read and never written, and not listed in src/dunmorvale/README.md" % f)
            bad = 1
    for f in listed:
        if f not in found:
            print("%s is listed as unwritten in src/dunmorvale/README.md, but it is written or not read" % f)
            bad = 1
    if not bad:
        print("Unwritten fields: the %d read and never written are the README's list" % len(found))
    return bad


if __name__ == "__main__":
    sys.exit(main())
