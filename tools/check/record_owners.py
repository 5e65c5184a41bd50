#!/usr/bin/env python3
"""Each record of the game belongs to the area folder that declares it: only that folder's files
write its fields. A record declared in data/ belongs to no area (what every area reads: ids,
enums, math, the tick, the screen), so it is not checked here.

A field is written where a file assigns it (=, op=, ++, --, setting it to zero included), takes its
address or a non-const reference to it, or hands it to memset/memcpy (the same rules as
unwritten_fields.py), through a reference or pointer declared with the record's type in the same
file (`KsSword& s`, then `s.x`), or through the run record's member of that type (`run->sword.x`,
`sword.x`), within one function. It follows a field into the names that reach it later in the same
function: a local pointer its array decays into (`StormPart* p = s.parts;`, `auto* p = s.parts + 1;`,
then `p[i].x = ...`, `p->x++`, `*p = ...`; setting the pointer itself writes nothing) and a range
loop's non-const reference to its elements (`for (StormPart& e : s.parts) e.x = ...`); and a
record's pointer member that a designated initialiser fills with a field's address or array
(`PackHive{.serial = &hive.spawn_serial}`): a write through that member (`++*h.serial`,
`h.serial[0] = ...`, or a local copy of it), through a value, reference or pointer of the holder's
type, const or not, is a write of the field, outside its owner and the driver. It does not see a
pointer handed on as a function's argument and written through the parameter (`f(&run->x.y)`, or
`f(h.serial)` with `*serial = ...` inside f), a reference member (`T& m;`) filled from a field, a
pointer kept in a member of another record, or an alias set in one function and used in another;
an alias is followed to the end of its function, whatever it is pointed at later. A file's own value of the record's type (a local copy it builds),
a designated initialiser (`KsSceneReads{.tick = t}`), a field whose address goes into a pointer
to const (`const Missile* m = &support.missiles[i]`) and a field handed by address to a function
(which writes it, if at all, where that function's own code is checked) write no one's field.

A few records stay in data/ because areas below their owner read them, yet one area writes them
(DATA_OWNERS: the controls are the menus' and the driver's, the profile the modes', the hunter
record the hunters'). A part of the hunter record that another area computes is a record of its own
with that area for owner, followed through the hunter record's member of its type (`h->route.x`,
`route.x`) as a run group is through the run's.

The frame driver (game/) composes the run record: it may write every group of the run (a member
of KsRun whose type is a game record), and the hunter record it stores as the hunters' entity
component with its parts (it makes, clears and studies hunters), though not the other records of
the areas.

usage: record_owners.py <src> [--owner <record>=<folder>]... [--plant <file under src> <line>]...
                        [--known <file>] [--list]
  --owner gives a record still declared in data/ the owner it will have once it moves into that
  area's folder (checked as if it were declared there; an error when it is declared elsewhere).
  --known names the foreign writes that are still to be moved to their owners, one per line as
  "<file under src> <record>.<field>" ('#' starts a comment): those are reported as known and do
  not fail; a listed write that is no longer found fails, so that the list only shrinks.
  --list prints every record with its owner and exits 0.
Exit status 1 names every write of a record's field from outside its folder.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unwritten_fields as uf  # noqa: E402

ROOT = "dunmorvale"
SHARED = "data"
DRIVER = "game"
# The run record: its own top-level values (the tick, the hull, the heat, ...) are the driver's,
# lent to the steps through the groups records it fills; only its members' records are followed
# into a pointer member.
RUN = "KsRun"
# Records that stay in data/ because areas below their owner read them, but that one area writes:
# the controls, which the input mappings fill (the driver's, which may write every group, and the
# menus'), and the pilot's profile, which the modes' progression, directives and run rules keep.
DATA_OWNERS = {"KsControls": "hud", "ProfileRecord": "modes", "KsEnemy": "hunters", "HunterRoute": "world"}
# The hunter record: the entity component the driver stores and may write, whose members of an
# owned record's type are followed like the run's groups.
HUNTER = "KsEnemy"


def area_of(rel):
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == ROOT else None


def owners(raw):
    """{record type: (owner folder, [field names])} of the records declared in the game's headers."""
    out = {}
    for rel, text in sorted(raw.items()):
        if not rel.endswith(".h") or area_of(rel) is None:
            continue
        for name, fields in uf.struct_fields([text]).items():
            out.setdefault(name, (area_of(rel), fields))
    return out


def run_members(raw, records, composed=RUN):
    """{member name: record type} of the members of `composed` (KsRun) whose type is a game record."""
    head = r"^struct %s\s*\{" % composed
    text = next((t for t in raw.values() if re.search(head, t, re.M)), None)
    if text is None:
        return {}
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if re.match(head, l))
    members = {}
    for line in lines[start + 1:]:
        code = line.split("//")[0]
        if re.match(r"^\};", code):
            break
        m = uf.MEMBER.match(code)
        if m and m.group(1) in records:
            members[m.group(2)] = m.group(1)
    return members


def pieces(body):
    """The file cut at each closing brace that ends a top-level block: each piece holds one
    function (with its parameter list) or one top-level declaration, so that a name declared in
    one function is not taken for the same name in another."""
    out, depth, start = [], 0, 0
    for i, ch in enumerate(body):
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
            if depth == 0:
                out.append((start, body[start:i + 1]))
                start = i + 1
    out.append((start, body[start:]))
    return out


# The statement so far at a use: what a use's kind is judged on.
def statement_before(piece, at):
    return re.split(r"[;{}]", piece[max(0, at - 120):at])[-1]


# An access path after a name: subscripts, members and pointer members.
TAIL = re.compile(r"(?:\s*\[[^\]]*\]|\s*(?:->|\.)\s*\w+)*")
# A field handed by address to a function, or kept in a pointer to const: no write here.
HANDED = re.compile(r"[(,]\s*&\s*(?:\w+\s*(?:->|\.)\s*)*$")
ASSIGNS = re.compile(r"\s*(?:\[[^\]]*\]\s*)*(?:[-+*/|&^]|<<|>>)?=(?!=)")
KEPT_CONST = re.compile(r"\bconst\s+[\w:]+\s*\*\s*\w+\s*=\s*(?:[^=;?]*\?\s*)?&\s*(?:\w+\s*(?:->|\.)\s*)*$")
# A local pointer (or `auto`) that a field's array decays into, or a reference bound by a range
# loop to each element of a field's array: `T* p = s.parts;`, `for (T& e : s.parts)`. The
# statement so far ends at the path that leads to the field.
PATH_SO_FAR = r"(?:\w+\s*(?:->|\.)\s*)*$"
POINTER_ALIAS = re.compile(r"(?<![\w:])(?!const\b)[\w:]+\s*\*\s*(\w+)\s*=\s*" + PATH_SO_FAR)
AUTO_ALIAS = re.compile(r"\bauto\s*\*?\s*(\w+)\s*=\s*" + PATH_SO_FAR)
LOOP_ALIAS = re.compile(r"\(\s*(?!const\b)[\w:]+\s*&\s*(\w+)\s*:\s*" + PATH_SO_FAR)


def writes_through(piece, alias, start, reference):
    """Offsets in piece[start:] where a write goes through a local pointer or reference `alias`:
    through a pointer it takes `*p`, `p[i]` or `p->x` to reach the field (setting the pointer
    itself writes no field); a reference is the field itself."""
    out = []
    for m in re.finditer(r"(?<![\w.>])%s\b" % alias, piece[start:]):
        at, end = start + m.start(), start + m.end()
        tail = TAIL.match(piece, end)
        before = statement_before(piece, at)
        deref = re.search(r"\*\s*$", before) and not re.search(r"[\w)\]]\s*\*\s*$", before)
        if not (reference or deref or "[" in tail.group(0) or "->" in tail.group(0)):
            continue
        before = re.sub(r"\*\s*$", "", before)
        rest = piece[tail.end():tail.end() + 80]
        if HANDED.search(before) and not ASSIGNS.match(rest):
            continue
        if KEPT_CONST.search(before):
            continue
        if uf.is_write(before, rest.lstrip()):
            out.append(at)
    return out


def alias_at(piece, at, field_end):
    """(alias name, is a reference) when the field use at piece[at:field_end] (the path starting at
    `at`) initialises a local pointer into the field or binds a range loop's reference to its
    elements; else None."""
    before = statement_before(piece, at)
    after = piece[field_end:field_end + 40]
    m = LOOP_ALIAS.search(before)
    if m and re.match(r"\s*\)", after):
        return m.group(1), True
    m = POINTER_ALIAS.search(before) or AUTO_ALIAS.search(before)
    if m and re.match(r"\s*(?:[-+][^;]*)?;", after):
        return m.group(1), False
    return None


def pointer_members(raw):
    """{(record, member)} of the records' members declared as pointers to non-const values."""
    out = set()
    for rel, text in raw.items():
        if not rel.endswith(".h"):
            continue
        text = re.sub(r"//[^\n]*", "", text)
        bodies = re.findall(r"^struct\s+(\w+)\s*\{(.*?)^\};", text, re.M | re.S)
        bodies += re.findall(r"^struct\s+(\w+)\s*\{([^{}\n]*)\};", text, re.M)
        for record, body in bodies:
            for member in re.split(r"[;\n]", body):
                m = re.match(r"^\s*(?!const\b)[\w:]+\s*\*\s*(\w+)\s*$", member)
                if m:
                    out.add((record, m.group(1)))
    return out


def initialiser_type(piece, at):
    """The type named before the brace that opens the initialiser list holding piece[at]."""
    depth = 0
    for i in range(at - 1, -1, -1):
        if piece[i] == "}":
            depth += 1
        elif piece[i] == "{":
            if depth == 0:
                m = re.search(r"(\w+)\s*$", piece[:i])
                return m.group(1) if m else None
            depth -= 1
    return None


def path_start(piece, end):
    """Where the member path that ends at `end` starts (`boss.fronts.` from `boss`): the first index
    from which piece[:end] is all `name ->` / `name .` steps, or all but a last newline (the end of
    text a regular expression's `$` also takes). Read backward from `end`, so that each field costs
    its path's length and not its piece's."""
    start = steps_start(piece, end)
    if end > 0 and piece[end - 1] == "\n":
        start = min(start, steps_start(piece, end - 1))
    return start


def steps_start(piece, end):
    start = end
    while True:
        i = start
        while i > 0 and piece[i - 1].isspace():
            i -= 1
        if i > 0 and piece[i - 1] == ".":
            i -= 1
        elif i > 1 and piece[i - 2:i] == "->":
            i -= 2
        else:
            return start
        while i > 0 and piece[i - 1].isspace():
            i -= 1
        word = i
        while word > 0 and (piece[word - 1].isalnum() or piece[word - 1] == "_"):
            word -= 1
        if word == i:
            return start
        start = word


def findings(src, plants=(), given=()):
    raw, bare = uf.sources(src, [(f, None, l) for f, l in plants])
    records = owners(raw)
    for record, folder in DATA_OWNERS.items():
        if record in records and records[record][0] == SHARED:
            records[record] = (folder, records[record][1])
    for record, folder in given:
        if record not in records:
            raise SystemExit("record_owners.py: no record %s" % record)
        if records[record][0] not in (SHARED, folder) and record not in DATA_OWNERS:
            raise SystemExit("record_owners.py: %s is declared in %s/, not data/" % (record, records[record][0]))
        records[record] = (folder, records[record][1])
    members = run_members(raw, records)
    groups = set(members.values())
    # The hunter record's parts that an area owns, reached through its members as the run's groups.
    parts = {m: t for m, t in run_members(raw, records, HUNTER).items() if records[t][0] != SHARED}
    driver_records = groups | set(parts.values()) | {HUNTER}
    members.update(parts)
    # {record: the run's (or the hunter record's) members of that record's type}
    run_names = {record: {m for m, t in members.items() if t == record} for record in records}
    holders = pointer_members(raw)
    found = []
    # {(holder record, pointer member): (record, field, owner)}: a record's pointer member that a
    # designated initialiser fills with a field's address (`.serial = &hive.spawn_serial`) or a
    # field's array (`.parts = fronts.storm_parts`) writes that field wherever it is written through.
    filled = {}

    def note(rel, body, offset, at, record, field, owner, how=""):
        line = body.count("\n", 0, offset + at) + 1
        found.append("%s:%d: writes %s.%s, which %s/ owns%s" % (rel, line, record, field, owner, how))

    for rel, body in sorted(bare.items()):
        here = area_of(rel)
        for offset, piece in pieces(body):
            for record, (owner, fields) in records.items():
                if owner == SHARED or not fields:
                    continue
                through_run = run_names[record]
                if record not in piece and not any(n in piece for n in through_run):
                    continue
                # Names of a reference or pointer to the record that may write through it; a value
                # of the record's type is the file's own, and a const one writes nothing.
                decls = re.findall(r"(\bconst\s+)?\b%s\s*[*&]\s*(const\s+)?(\w+)" % record, piece)
                names = {n for c, pc, n in decls if not c}
                names |= through_run
                if not names:
                    continue
                foreign = owner != here and not (here == DRIVER and record in driver_records)
                pattern = r"\b(?:%s)\s*(?:->|\.)\s*(\w+)\b" % "|".join(sorted(names))
                for m in re.finditer(pattern, piece):
                    if m.group(1) not in fields:
                        continue
                    # Where the path to the field starts (`boss.fronts.parts` from `boss`).
                    start = path_start(piece, m.start())
                    fill = re.search(r"[{,]\s*\.(\w+)\s*=\s*(&\s*)?$", piece[:start])
                    if fill and re.match(r"\s*[,}]", piece[m.end(1):]) and record != RUN:
                        holder = initialiser_type(piece, fill.start())
                        for h, member in holders:
                            if member == fill.group(1) and (holder in (None, h) or (holder, member) not in holders):
                                filled[(h, member)] = (record, m.group(1), owner)
                        continue
                    if not foreign:
                        continue
                    if uf.use_kind(piece, m.start(1), m.end(1)) == "read":
                        alias = alias_at(piece, start, m.end(1))
                        for at in writes_through(piece, alias[0], m.end(1), alias[1]) if alias else ():
                            note(rel, body, offset, at, record, m.group(1), owner,
                                 " (through %s, which points into it)" % alias[0])
                        continue
                    # A field handed by address to a function is that function's to write: the
                    # check sees it where that function writes through a name of the record's type.
                    before = statement_before(piece, m.start())
                    after = piece[m.end(1):m.end(1) + 40]
                    if HANDED.search(before) and not ASSIGNS.match(after):
                        continue
                    # An address kept in a pointer to const reads through it.
                    if KEPT_CONST.search(before):
                        continue
                    note(rel, body, offset, m.start(), record, m.group(1), owner)
    # The writes through a pointer member filled with a field: through any value, reference or
    # pointer of the holder's type (const or not: the pointee is not), outside the field's owner
    # and the driver.
    for (holder, member), (record, field, owner) in sorted(filled.items()):
        for rel, body in sorted(bare.items()):
            here = area_of(rel)
            if here in (owner, DRIVER) or holder not in body:
                continue
            for offset, piece in pieces(body):
                names = set(re.findall(r"\b%s\s*[*&]?\s*(?:const\s+)?(\w+)\s*[,)=;{]" % holder, piece))
                if not names:
                    continue
                how = " (through %s::%s)" % (holder, member)
                for m in re.finditer(r"\b(?:%s)\s*(?:->|\.)\s*%s\b" % ("|".join(sorted(names)), member), piece):
                    start = path_start(piece, m.start())
                    sub = piece[:start] + "_p" + " " * (m.end() - start - 2) + piece[m.end():]
                    for at in writes_through(sub, "_p", start, False):
                        note(rel, body, offset, at, record, field, owner, how)
                    alias = alias_at(piece, start, m.end())
                    if alias and not alias[1]:
                        for at in writes_through(piece, alias[0], m.end(), False):
                            note(rel, body, offset, at, record, field, owner, how)
    return found, records


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    src, plants, given, known, i = args[0], [], [], set(), 1
    while i < len(args):
        if args[i] == "--plant" and i + 2 < len(args):
            plants.append((args[i + 1], args[i + 2]))
            i += 3
        elif args[i] == "--owner" and i + 1 < len(args) and "=" in args[i + 1]:
            given.append(tuple(args[i + 1].split("=", 1)))
            i += 2
        elif args[i] == "--known" and i + 1 < len(args):
            with open(args[i + 1]) as f:
                for entry in f:
                    entry = entry.split("#", 1)[0].strip()
                    if entry:
                        known.add(tuple(entry.split()))
            i += 2
        elif args[i] == "--list":
            i += 1
        else:
            print(__doc__)
            return 2
    found, records = findings(src, plants, given)
    if "--list" in args:
        for record, (owner, _) in sorted(records.items()):
            print("%s %s" % (owner, record))
        return 0
    seen = set()
    unknown = []
    for f in found:
        m = re.match(r"(\S+):\d+: writes (\S+), which", f)
        key = (m.group(1), m.group(2)) if m else None
        if key in known:
            seen.add(key)
        else:
            unknown.append(f)
    for f in unknown:
        print(f)
    gone = sorted(known - seen)
    for rel, write in gone:
        print("%s: no longer writes %s: remove it from the list of known writes" % (rel, write))
    if unknown or gone:
        if unknown:
            print("%d writes of a record from outside the folder that declares it" % len(unknown))
        return 1
    if known:
        print("%d known writes from outside the owner's folder, still to move to their owners" % len(known))
    owned = sum(1 for o, _ in records.values() if o != SHARED)
    print("Record owners: %d records declared in area folders, each written only in its own folder" % owned)
    return 0


if __name__ == "__main__":
    sys.exit(main())
