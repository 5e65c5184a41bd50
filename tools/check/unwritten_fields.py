#!/usr/bin/env python3
"""Finds the run record's fields and the stand-in input blocks' fields that the game reads and
nothing writes, and compares them with the list in src/dunmorvale/README.md.

Three kinds of field are checked:
- the run record's top-level fields, named bare (`boss_hit_tick`), used through a KsRun pointer or
  reference (`run->x`, `game->run.x`, or a name declared `KsRun* r` in the same file);
- the fields of its sub-records (its members whose type is a record declared in a game header),
  named by member and field (`cues.threat_level`), used anywhere as `cues.x` or through a name
  declared with the record's type in the same file (`KsSoundCues& c`, then `c.x`);
- the fields of each stand-in input block (BLOCKS below), named by the block's path
  (`scene.in.slug_pos`), used through the block's member (`scene.in.x`, `s->in.x`) or through a
  name declared with the block's type in the same file (`const SceneInputs& in`).

A field is written where the game assigns a value to it (=, op=, ++, --), takes its address or a
non-const reference to it, or hands it to memset/memcpy; setting it to zero clears it (a reader
consuming a one-frame word), which neither writes nor reads it; it is read anywhere else. A block whose
record is gone is skipped.

usage: unwritten_fields.py <src> [--list] [--plant <file under src> <line>]...
                           [--plant-after <file under src> <anchor> <line>]...
  --list prints the unwritten fields and exits 0. --plant checks the tree with a line added at the
  end of a file, --plant-after with a line added after the first line holding the anchor (the
  tree is not changed), so a test can show the check catching a reader.
Exit status 1 names every field that is unwritten but not listed, or listed but written or gone.
"""
import os
import re
import sys

_compiled = {}


def rx(pattern, flags=0):
    """The pattern compiled once. The checks build patterns from the tree's names, more than the
    regular expression module keeps compiled, so that it would compile the fixed ones again and
    again as well."""
    key = (pattern, flags)
    c = _compiled.get(key)
    if c is None:
        c = _compiled[key] = re.compile(pattern, flags)
    return c


def words(*names, before=r"\w"):
    """`(?<!before)(?:name|...)`, with each name's first character ahead of the look-behind: for
    names that begin with a word character, `\b(?:name|...)` with the default. A pattern that opens
    with characters is searched for where they stand, one that opens with an assertion is tried
    at every offset of the text."""
    return "(?:%s)" % "|".join(r"%s(?<!%s%s)%s" % (n[0], before, n[0], n[1:]) for n in names)


def statement_so_far(text):
    """What follows the last `;`, `{` or `}` of text: the statement so far at its end."""
    return text[max(text.rfind(";"), text.rfind("{"), text.rfind("}")) + 1:]


FIELD = re.compile(r"^\s*(?:const\s+)?[\w:<>]+\s+([^;()=]+)(?:=[^;]*)?;")

# (list prefix, header under src/dunmorvale, record type, member that holds the block)
BLOCKS = [
    ("scene.in", "scene/ks_scene.h", "SceneInputs", "in"),
    ("fight.in", "scene/fight_fx.h", "FightInputs", "in"),
    ("director.inputs", "sound/sound_director.h", "KsSoundInputs", "inputs"),
]


def field_names(code):
    f = FIELD.match(code)
    if not f:
        return []
    names = []
    for name in f.group(1).split(","):
        name = rx(r"\[.*?\]").sub("", name).strip()
        if rx(r"\w+").fullmatch(name):
            names.append(name)
    return names


STRUCT_OPEN = re.compile(r"^struct\s+(\w+)\s*\{")
MEMBER = re.compile(r"^\s*(\w+)\s+(\w+)\s*;")


def struct_lines(text):
    """(record type, code) of each line a top-level record of a header's text declares its own
    members on (None for the line that opens the record)."""
    name, depth = None, 0
    for line in text.split("\n"):
        code = line.split("//")[0]
        m = STRUCT_OPEN.match(code)
        if m and name is None:
            name, depth = m.group(1), 1
            yield name, None
            continue
        if name is None:
            continue
        if depth == 1 and rx(r"^\};").match(code):
            name = None
            continue
        depth += code.count("{") - code.count("}")
        if depth == 1:
            yield name, code


def struct_fields(texts):
    """{record type: [field names]} of the top-level records declared in the headers' texts."""
    records = {}
    for text in texts:
        for name, code in struct_lines(text):
            records.setdefault(name, [])
            if code is not None:
                records[name] += field_names(code)
    return records


def run_fields(texts):
    """(top-level field names, {sub-record name: [field names]}, {sub-record name: record type}) of
    KsRun, whose sub-records are the members whose type is a record declared in one of the game's
    headers."""
    records = struct_fields(texts)
    text = next(t for t in texts if rx(r"^struct KsRun\s*\{", re.M).search(t))
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if rx(r"^struct KsRun\s*\{").match(l))
    top, subs, types = [], {}, {}
    for line in lines[start + 1:]:
        code = line.split("//")[0]
        if rx(r"^\};").match(code):
            break
        m = MEMBER.match(code)
        if m and m.group(1) in records and m.group(1) != "vec3":
            subs[m.group(2)] = records[m.group(1)]
            types[m.group(2)] = m.group(1)
            continue
        top += field_names(code)
    return top, subs, types


def block_fields(text, record):
    """The field names of `struct record { ... };` in a header's text, or None when it is not declared."""
    if text is None:
        return None
    lines = text.split("\n")
    start = next((i for i, l in enumerate(lines) if rx(r"^struct %s\s*\{" % record).match(l)), None)
    if start is None:
        return None
    fields = []
    for line in lines[start + 1:]:
        code = line.split("//")[0]
        if rx(r"^\};").match(code):
            break
        fields += field_names(code)
    return fields


def sources(src, plants=()):
    """{path under src: text} of the game's sources with the planted lines, and the same without
    comments. A plant (file, anchor, line) adds the line after the first line holding the anchor,
    or at the end of the file when the anchor is None."""
    root = os.path.join(src, "dunmorvale")
    raw = {}
    for d, _, names in os.walk(root):
        for f in sorted(names):
            if f.endswith((".cpp", ".h")):
                path = os.path.join(d, f)
                raw[os.path.relpath(path, src)] = open(path, encoding="utf-8").read()
    for file, anchor, line in plants:
        if file not in raw:
            raise SystemExit("unwritten_fields.py: no file %s to plant in" % file)
        if anchor is None:
            raw[file] += "\n" + line + "\n"
        else:
            at = raw[file].find(anchor)
            if at < 0:
                raise SystemExit("unwritten_fields.py: %s holds no line with %s" % (file, anchor))
            end = raw[file].find("\n", at)
            raw[file] = raw[file][:end + 1] + line + "\n" + raw[file][end + 1:]
    bare = {rel: rx(r"//[^\n]*").sub("", body) for rel, body in raw.items()}
    return raw, bare


ZERO = r"(?:0|0u|0\.0f|0\.0|false|vec3\s*\{\s*\})"


def use_kind(code, start, end):
    """'write', 'clear' or 'read' for the use of a field spanning code[start:end]. A clear sets it
    to zero, as a reader does with a word it consumed: that writes no value, and reads none."""
    after = code[end:end + 80]
    before = code[max(0, start - 120):start]
    before = statement_so_far(before)
    tail = rx(r"\s*(?:\[[^\]]*\]\s*)*(?:\.\s*\w+\s*(?:\[[^\]]*\]\s*)*)*").match(after)
    rest = after[tail.end():]
    # `a = b = 0` clears both.
    if rx(r"=\s*(?:[\w\->.\[\]]+\s*=\s*)*%s\s*;" % ZERO).match(rest):
        return "clear"
    return "write" if is_write(before, rest) else "read"


def is_write(before, rest):
    """Whether a use with the statement so far `before` and the code after it `rest` writes it."""
    if rx(r"(?:[-+*/|&^]|<<|>>)?=(?!=)").match(rest) or rx(r"(?:\+\+|--)").match(rest):
        return True
    # (Each pattern below holds a text that `before` must hold for it to match at all.)
    if ("++" in before or "--" in before or "&" in before) and rx(r"(?:\+\+|--|&)\s*[\w\->.\[\]]*$").search(
            before) and not rx(r"&&\s*[\w\->.\[\]]*$").search(before):
        return True
    if "mem" in before and rx(r"\b(?:memset|memcpy)\s*\(\s*[\w\->.\[\]&]*$").search(before):
        return True
    # Bound to a reference that may write it.
    return "&" in before and "=" in before and bool(
        rx(r"(?<!const )\b[\w:]+\s*&\s*\w+\s*=\s*[\w\->.\[\]]*$").search(before))


def classify(uses, names):
    """{name: written?} for the names read or written at least once; uses: [(name, code, start, end)]."""
    seen = {}
    for name, code, start, end in uses:
        if name not in names:
            continue
        kind = use_kind(code, start, end)
        if kind != "clear":
            seen[name] = seen.get(name, False) or kind == "write"
    return seen


def unwritten(src, plants=()):
    raw, bare = sources(src, plants)
    top, subs, types = run_fields([t for k, t in raw.items() if k.startswith("dunmorvale/") and k.endswith(".h")])
    files = sorted(bare.items())
    found = []

    # Nested records: `sub.field` anywhere (overlapping, so that `run.cues.x` counts as `cues.x`).
    code = "\n".join(body for _, body in files)
    uses = []
    # (Only a sub-record's member name can lead a use that counts; each match takes that name alone,
    # so that the next one may start at the field after it.)
    for m in rx(r"(%s)(?=\s*\.\s*(\w+)\b)" % words(*subs)).finditer(code) if subs else ():
        uses.append(("%s.%s" % (m.group(1), m.group(2)), code, m.start(), m.end(2)))
    # ... and through a name declared with the sub-record's type in the same file (`KsSword& s`).
    for _, body in files:
        for sub, record in types.items():
            # (A file that never names the type declares no name of it.)
            names = set(rx(words(record) + r"\s*[*&]\s*(?:const\s+)?(\w+)").findall(body)) if record in body else set()
            if not names:
                continue
            pattern = words(*sorted(names)) + r"\s*(?:->|\.)\s*(\w+)\b"
            for m in rx(pattern).finditer(body):
                uses.append(("%s.%s" % (sub, m.group(1)), body, m.start(1), m.end(1)))
    nested = {"%s.%s" % (s, f) for s, fields in subs.items() for f in fields}
    found += [n for n, w in classify(uses, nested).items() if not w]

    # Top-level fields and block fields: through the run or the block, or a name of its type.
    uses_top, uses_block = [], {prefix: [] for prefix, _, _, _ in BLOCKS}
    blocks = []
    for prefix, header, record, member in BLOCKS:
        fields = block_fields(raw.get(os.path.join("dunmorvale", header)), record)
        if fields is not None:
            blocks.append((prefix, record, member, set(fields)))
    for _, body in files:
        runs = {"run"}
        if "KsRun" in body:
            runs |= set(rx(words("KsRun") + r"\s*[*&]\s*(?:const\s+)?(\w+)").findall(body))
        pattern = words(*sorted(runs)) + r"\s*(?:->|\.)\s*(\w+)\b"
        for m in rx(pattern).finditer(body):
            uses_top.append((m.group(1), body, m.start(1), m.end(1)))
        for prefix, record, member, _ in blocks:
            names = {member}
            if record in body:
                names |= set(rx(words(record) + r"\s*[*&]\s*(?:const\s+)?(\w+)").findall(body))
            pattern = words(*sorted(names)) + r"\s*(?:->|\.)\s*(\w+)\b"
            for m in rx(pattern).finditer(body):
                uses_block[prefix].append((m.group(1), body, m.start(1), m.end(1)))
    found += [n for n, w in classify(uses_top, set(top)).items() if not w]
    for prefix, _, _, fields in blocks:
        found += ["%s.%s" % (prefix, n) for n, w in classify(uses_block[prefix], fields).items() if not w]
    return sorted(found)


def readme_list(src):
    text = open(os.path.join(src, "dunmorvale", "README.md"), encoding="utf-8").read()
    m = re.search(r"<!-- unwritten fields -->(.*?)<!-- end unwritten fields -->", text, re.S)
    if not m:
        return None
    return sorted(set(re.findall(r"^\| `([\w.]+)` \|", m.group(1), re.M)))


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    src = args[0]
    plants, i = [], 1
    while i < len(args):
        if args[i] == "--plant" and i + 2 < len(args):
            plants.append((args[i + 1], None, args[i + 2]))
            i += 3
        elif args[i] == "--plant-after" and i + 3 < len(args):
            plants.append((args[i + 1], args[i + 2], args[i + 3]))
            i += 4
        elif args[i] == "--list":
            i += 1
        else:
            print(__doc__)
            return 2
    found = unwritten(src, plants)
    if "--list" in args:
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
