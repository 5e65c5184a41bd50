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
type, const or not, is a write of the field, outside its owner and the driver.

It follows a field across functions in three ways:
- handed to a function (`f(&run->x.y)`, `f(s.parts)`, `f(h.serial)` for a filled pointer member)
  whose parameter, a non-const pointer or reference, the function writes through: directly, through
  a local pointer set from it, or by handing it on to another function that does (followed until no
  more are found; a function is known by its name and its number of parameters, and all of its
  definitions count). The write is that function's area's (a data/ function writes for its
  caller), reported at the call: outside the owner unless the caller is the owner lending its own
  field. A parameter of a game record's own type is left to the check of that function's file;
- a record's member declared as a non-const reference or pointer to another record (`KsShots&
  shots;`): a write through it (`step.shots.x = 1`), reached from any value, reference or pointer of
  the holder's type, is a write of that record; a reference member to a value (`u64& voice;`)
  filled from a field by a designated initialiser is followed as a filled pointer member is;
- a function that hands back a non-const pointer or reference into a parameter of a record's type
  (`return &s->log[i];`, `return &run->shots;`), or a pointer parameter itself (`return out;`, then
  resolved at each call from its argument): a write through the call's result (`f(s)->x = 1`,
  `*f(&s.y) = 0`, `f(s)[i] = 0`) or through a local pointer or reference set from it is the caller's.
A path through several records (`run.fronts.front_strike.event_bits`) is the deepest record's field;
the run's own top-level values reached through a member that holds the run are the driver's, lent.

It does not see: a pointer kept in a member of another record that no designated initialiser fills
(set by assignment, or filled in another record's initialiser list by position), a function called
through a pointer or a lambda, a member function's call, a parameter or result whose pointee a cast
or an arithmetic expression other than `p + k` changes, a returned alias rooted at a global or at a
local copy, an overload told apart only by its parameters' types, and a local alias that is set
again: an alias is followed to the end of its function, whatever it is pointed at later. A file's own
value of the record's type (a local copy it builds), a designated initialiser (`KsSceneReads{.tick
= t}`), a field whose address goes into a pointer to const (`const Missile* m =
&support.missiles[i]`) and a field handed by address to a function that only reads it write no one's
field.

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
import bisect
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

rx = uf.rx
WORD = re.compile(r"\w+")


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
    text = next((t for t in raw.values() if rx(head, re.M).search(t)), None)
    if text is None:
        return {}
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if rx(head).match(l))
    members = {}
    for line in lines[start + 1:]:
        code = line.split("//")[0]
        if rx(r"^\};").match(code):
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
    for m in BRACES.finditer(body):
        if m.group() == "{":
            depth += 1
        else:
            depth -= 1
            if depth == 0:
                i = m.start()
                out.append((start, body[start:i + 1]))
                start = i + 1
    out.append((start, body[start:]))
    return out


BRACES = re.compile(r"[{}]")


# The statement so far at a use: what a use's kind is judged on.
def statement_before(piece, at):
    return uf.statement_so_far(piece[max(0, at - 120):at])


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


def uses_of(name):
    """The name standing for itself: not within a longer word, nor a member (`x.name`, `x->name`)."""
    return rx(uf.words(name, before=r"[\w.>]") + r"\b")


def writes_through(piece, alias, start, reference, stop=None):
    """Offsets in piece[start:stop] where a write goes through a local pointer or reference `alias`:
    through a pointer it takes `*p`, `p[i]` or `p->x` to reach the field (setting the pointer
    itself writes no field); a reference is the field itself."""
    out = []
    for m in uses_of(alias).finditer(piece, start, len(piece) if stop is None else stop):
        at, end = m.start(), m.end()
        tail = TAIL.match(piece, end)
        before = statement_before(piece, at)
        if not (reference or "[" in tail.group(0) or "->" in tail.group(0) or dereferenced(before)):
            continue
        before = rx(r"\*\s*$").sub("", before)
        rest = piece[tail.end():tail.end() + 80]
        if not ASSIGNS.match(rest) and "&" in before and HANDED.search(before):
            continue
        if "const" in before and KEPT_CONST.search(before):
            continue
        if uf.is_write(before, rest.lstrip()):
            out.append(at)
    return out


def dereferenced(before):
    """Whether the statement so far ends with a `*` that dereferences (not one that multiplies)."""
    return rx(r"\*\s*$").search(before) and not rx(r"[\w)\]]\s*\*\s*$").search(before)


def alias_at(piece, at, field_end):
    """(alias name, is a reference) when the field use at piece[at:field_end] (the path starting at
    `at`) initialises a local pointer into the field or binds a range loop's reference to its
    elements; else None."""
    after = piece[field_end:field_end + 40]
    loop, local = rx(r"\s*\)").match(after), rx(r"\s*(?:[-+][^;]*)?;").match(after)
    if not loop and not local:
        return None
    before = statement_before(piece, at)
    m = LOOP_ALIAS.search(before) if loop else None
    if m:
        return m.group(1), True
    m = (POINTER_ALIAS.search(before) or AUTO_ALIAS.search(before)) if local else None
    if m:
        return m.group(1), False
    return None


DECLARED = re.compile(r"\s*[*&]\s*(const\s+)?(\w+)")


def declared(piece, record):
    """The names the piece declares as references or pointers to the record, not to a const one
    (`KsSword& s`, `KsSword* const p`; not `const KsSword& c`), read from left to right as one
    search would: each `record *|& [const] name` starts a word and begins after the one before,
    and a `const` before the type counts only when it, too, stands after the one before."""
    names, last = set(), 0
    for at, m in declarations(record, DECLARED, piece):
        w = at
        while w > last and piece[w - 1].isspace():
            w -= 1
        const = (w < at and w - 5 >= last and piece[w - 5:w] == "const"
                 and (w == 5 or not is_word(piece[w - 6])))
        if not const:
            names.add(m.group(2))
        last = m.end()
    return names


def declarations(type_name, pattern, piece):
    """Each place, left to right, where a word `type_name` is followed by what `pattern` matches: its
    start and the match; the search goes on after the match."""
    at, size = 0, len(type_name)
    while True:
        at = piece.find(type_name, at)
        if at < 0:
            return
        m = None if at and is_word(piece[at - 1]) else pattern.match(piece, at + size)
        if m is None:
            at += 1
        else:
            yield at, m
            at = m.end()


def is_word(ch):
    return ch.isalnum() or ch == "_"


# A member access and the member's name: `.x`, ` -> shots`.
ACCESS = re.compile(r"\s*(?:->|\.)\s*(\w+)")


class Accesses:
    """The member accesses of a piece, by the word they follow."""

    def __init__(self, piece):
        self.piece = piece
        self.found = {}

    def after(self, word):
        """[(offset of the word, the access after it)] where the word stands whole (not within a
        longer word) and a member access follows it."""
        out = self.found.get(word)
        if out is None:
            piece, size, out = self.piece, len(word), []
            at = piece.find(word)
            while at >= 0:
                end = at + size
                if (at == 0 or not is_word(piece[at - 1])) and (end == len(piece) or not is_word(piece[end])):
                    m = ACCESS.match(piece, end)
                    if m:
                        out.append((at, m))
                at = piece.find(word, at + 1)
            self.found[word] = out
        return out


def uses_through(accesses, names, through):
    """[(offset, field, the field's offset, its end)] of the paths in a piece (its accesses) from a
    word of `names` to a field (`s.x`), or from a holder's name to its member and a field
    (`step.shots.x`; through: [(holder names, member)]), from left to right and not overlapping: a
    name of `names` first, then the holders in their order."""
    words = set(names).union(*(holder for holder, _ in through))
    out, end = [], 0
    for at, word, m in sorted(((at, word, m) for word in words for at, m in accesses.after(word)), key=lambda u: u[0]):
        if at < end:
            continue
        if word not in names:
            for holder, member in through:
                if word in holder and m.group(1) == member:
                    further = ACCESS.match(accesses.piece, m.end())
                    if further:
                        m = further
                        break
            else:
                continue
        out.append((at, m.group(1), m.start(1), m.end(1)))
        end = m.end()
    return out


def struct_members(raw):
    """(record, member declaration) of each member of the records declared in the headers, one
    declaration a piece (comments dropped)."""
    for rel, text in raw.items():
        if not rel.endswith(".h"):
            continue
        text = rx(r"//[^\n]*").sub("", text)
        bodies = rx(r"^struct\s+(\w+)\s*\{(.*?)^\};", re.M | re.S).findall(text)
        bodies += rx(r"^struct\s+(\w+)\s*\{([^{}\n]*)\};", re.M).findall(text)
        for record, body in bodies:
            for member in rx(r"[;\n]").split(body):
                yield record, member


def pointer_members(raw, records):
    """{(record, member): is a reference} of the records' members declared as pointers to non-const
    values, or as non-const references to a value or an array of values that is not an area's
    record (`u64& voice;`, `vec3& eye;`, `u32 (&counters)[5];`)."""
    out = {}
    for record, member in struct_members(raw):
        m = rx(r"^\s*(?!const\b)[\w:]+\s*\*\s*(\w+)\s*$").match(member)
        if m:
            out[(record, m.group(1))] = False
        m = rx(r"^\s*(?!const\b)([\w:]+)\s*(?:&\s*(\w+)|\(\s*&\s*(\w+)\s*\)\s*\[[^\]]*\])\s*$").match(member)
        if m and m.group(1) not in records:
            out[(record, m.group(2) or m.group(3))] = True
    return out


def field_types(raw):
    """{record: {field: type}} of the top-level records declared in the game's headers."""
    out = {}
    for rel, text in raw.items():
        if not rel.endswith(".h") or area_of(rel) is None:
            continue
        for name, code in uf.struct_lines(text):
            out.setdefault(name, {})
            t = rx(r"^\s*(?:const\s+)?(?:struct\s+)?([\w:]+)\s+\w").match(code or "")
            if t:
                for field in uf.field_names(code):
                    out[name].setdefault(field, t.group(1))
    return out


def deepest(record, field, tail, records, types):
    """The (record, field) a member path reaches (`fronts.front_strike.event_bits` from KsFronts'
    front_strike): followed through each field whose type is a game record of an area; None when it
    ends on the run's own top-level values, which are the driver's, lent to the steps."""
    for step in rx(r"(?:->|\.)\s*(\w+)").findall(rx(r"\[[^\]]*\]").sub("", tail)):
        kind = types.get(record, {}).get(field)
        if kind not in records or records[kind][0] == SHARED or step not in records[kind][1]:
            break
        record, field = kind, step
    if record == RUN or types.get(record, {}).get(field) == RUN:
        return None
    return record, field


def initialiser_type(piece, at):
    """The type named before the brace that opens the initialiser list holding piece[at]."""
    depth, i = 0, at
    while True:
        opening, closing = piece.rfind("{", 0, i), piece.rfind("}", 0, i)
        if closing > opening:
            depth += 1
            i = closing
        elif opening < 0:
            return None
        elif depth == 0:
            return word_before(piece, opening)
        else:
            depth -= 1
            i = opening


def word_before(text, at):
    """The word that text[:at] ends with, whitespace after it allowed, or None."""
    end = at
    while end > 0 and text[end - 1].isspace():
        end -= 1
    start = end
    while start > 0 and is_word(text[start - 1]):
        start -= 1
    return text[start:end] if start < end else None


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


# ---- functions: what each one writes through its parameters and what it hands back ------------

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "alignof", "alignas", "decltype",
            "static_assert", "defined", "noexcept", "new", "delete", "throw", "operator"}
BRACKET = re.compile(r"[(){}\[\]]")
SPLIT = re.compile(r"[(\[{,]")
NAME_START = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")


def name_before(body, open_at):
    """Where the name before the parenthesis at open_at starts (a whole word that begins with a
    letter or `_`, whitespace allowed between it and the parenthesis), or None."""
    end = open_at
    while end > 0 and body[end - 1].isspace():
        end -= 1
    start = end
    while start > 0 and is_word(body[start - 1]):
        start -= 1
    return start if start < end and body[start] in NAME_START else None
# What stands before an expression that starts a call's argument.
ARGUMENT_START = re.compile(r"[(,]\s*[&*]?\s*$")


class Text:
    """A file's text with its brackets matched: {opening offset: closing offset}, and the opening
    parentheses in order (to find the call around an offset)."""

    def __init__(self, body):
        self.body = body
        self.close = {}
        stack = []
        for m in BRACKET.finditer(body):
            ch, i = m.group(), m.start()
            if ch in "({[":
                stack.append(i)
            elif stack:
                self.close[stack.pop()] = i
        self.opens = sorted(i for i in self.close if body[i] == "(")

    def args(self, open_at):
        """[(start, end)] of the arguments of the parenthesis at open_at, split at its own commas."""
        end = self.close.get(open_at)
        if end is None:
            return []
        out, start, skip = [], open_at + 1, open_at
        for m in SPLIT.finditer(self.body, open_at + 1, end):
            if m.start() <= skip:
                continue
            if m.group() == ",":
                out.append((start, m.start()))
                start = m.start() + 1
            else:
                skip = self.close.get(m.start(), end)
        if self.body[start:end].strip() or out:
            out.append((start, end))
        return out

    def call_around(self, at):
        """(callee name, argument index, arity, argument start, argument end, parenthesis) of the
        call whose argument list holds offset `at` directly, or None (a cast, a control statement or
        a member function's call is no call here)."""
        if not ARGUMENT_START.search(self.body, max(0, at - 12), at):
            return None
        i = bisect.bisect_left(self.opens, at) - 1
        while i >= 0 and self.close[self.opens[i]] < at:
            i -= 1
        if i < 0:
            return None
        open_at = self.opens[i]
        m = rx(r"(?<![\w.>:])(?:\w+::)*(\w+)\s*$").search(self.body[max(0, open_at - 60):open_at])
        if not m or m.group(1) in KEYWORDS:
            return None
        args = self.args(open_at)
        for k, (a, b) in enumerate(args):
            if a <= at < b:
                return m.group(1), k, len(args), a, b, open_at
        return None


def params_of(text):
    """[(name, type, is a reference)] of a parameter list; the type of one that cannot write its
    argument (a value, a pointer or reference to const) is None."""
    out = []
    depth, start, parts = 0, 0, []
    for i, ch in enumerate(text):
        if ch in "(<[{":
            depth += 1
        elif ch in ")>]}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    for part in parts:
        part = part.split("=")[0].strip()
        m = rx(r"^(.*?)(\w+)\s*(\[[^\]]*\])?$", re.S).match(part)
        if not m or not m.group(1).strip() or m.group(1).strip() == "void":
            out.append((None, None, False))
            continue
        kind = m.group(1)
        ref = "&" in kind and "&&" not in kind
        writable = (ref or "*" in kind or m.group(3)) and not rx(r"\s*(?:struct\s+)?const\b").match(kind)
        if writable and "*" in kind and rx(r"[^*]*\bconst\b").match(kind):
            writable = False
        out.append((m.group(2), kind.strip() if writable else None, ref))
    return out


class Function:
    def __init__(self, name, rel, params, body_start, body_end, returns):
        self.name, self.rel, self.area = name, rel, area_of(rel)
        self.params = params
        self.body_start, self.body_end = body_start, body_end
        # The record type of a returned non-const pointer or reference (or "" for another type),
        # or None when it hands back no alias.
        self.returns = returns
        # {parameter index: {(writer area or None for its caller's, file, line)}}: where a write
        # through the parameter happens (None: a data/ function writes for its caller); None until
        # the function is first looked at.
        self.writes = None
        # [(parameter index, callee name, arity, argument index)]: the parameter handed on to
        # another function.
        self.hands = []
        # Its writes include those of every function it hands a parameter on to.
        self.complete = False
        # [(parameter index, the member path after it)]: a returned alias rooted at a parameter.
        self.returned = []


def functions_of(rel, text):
    """The functions defined in a file, with the aliases they hand back."""
    body, out = text.body, []
    # A name's parenthesis (`name (`) that a brace follows: found from the parentheses, most of
    # which no brace follows, rather than from every name before one.
    for open_at in text.opens:
        end = text.close[open_at]
        opening = rx(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:&*<> ]+)?\{").match(body, end + 1, end + 80)
        if not opening:
            continue
        start = name_before(body, open_at)
        if start is None:
            continue
        name = body[start:open_at].rstrip()
        if name in KEYWORDS:
            continue
        before = body[max(0, start - 100):start]
        head = rx(r"[;{}]|\n\s*#[^\n]*").split(before)[-1]
        # A definition: a return type before the name (not a call inside an expression).
        if not rx(r"[\w*&>]\s*$").search(head) or rx(r"(?:\b(?:return|else|case)|->|\.)\s*$").search(head):
            continue
        brace = opening.end() - 1
        body_end = text.close.get(brace)
        if body_end is None:
            continue
        returns = None
        r = rx(r"\b(\w+)\s*([*&])\s*$").search(head)
        if r and not rx(r"\bconst\b").search(head):
            returns = r.group(1)
        f = Function(name, rel, params_of(body[open_at + 1:end]), brace + 1, body_end, returns)
        if returns is not None:
            for ret in rx(r"\breturn\s+([^;]*);").finditer(body[f.body_start:f.body_end]):
                expr = rx(r"^\s*(?:&|\*)?\s*|\s*(?:\[[^\]]*\]\s*)*(?:[-+](?!>)[^;]*)?$").sub("", ret.group(1))
                path = rx(r"^(\w+)((?:\s*(?:->|\.)\s*\w+|\s*\[[^\]]*\])*)$").match(expr)
                if not path:
                    continue
                for k, (p, kind, ref) in enumerate(f.params):
                    if p == path.group(1) and kind is not None:
                        f.returned.append((k, WORD.findall(rx(r"\[[^\]]*\]").sub("", path.group(2)))))
        out.append(f)
    return out


def param_writes(body, p, start, end, ref):
    """Offsets where a function's body writes through its parameter p, directly or through a local
    pointer set from it (`u32* word = p;`)."""
    out = writes_through(body, p, start, ref, end)
    for use in uses_of(p).finditer(body, start, end):
        at = use.start()
        tail = TAIL.match(body, use.end(), end)
        alias = alias_at(body, at, tail.end())
        if alias and (alias[1] or "*" in statement_before(body, at) or not tail.group(0)):
            out += writes_through(body, alias[0], tail.end(), alias[1], end)
    return out


class Writers:
    """Each function's writes through its parameters, found when first asked for: its own, and those
    of the functions it hands a parameter on to, followed until no more are found."""

    def __init__(self, functions, texts):
        self.texts = texts
        self.table = {}
        for f in functions:
            self.table.setdefault((f.name, len(f.params)), []).append(f)

    def look(self, f):
        """A function's own writes through its parameters and the parameters it hands on."""
        if f.writes is not None:
            return
        f.writes = {}
        text = self.texts[f.rel]
        body = text.body
        writer = None if f.area == SHARED else f.area
        for k, (p, kind, ref) in enumerate(f.params):
            if kind is None:
                continue
            for at in param_writes(body, p, f.body_start, f.body_end, ref):
                f.writes.setdefault(k, set()).add((writer, f.rel, body.count("\n", 0, at) + 1))
            for use in uses_of(p).finditer(body, f.body_start, f.body_end):
                call = text.call_around(use.start())
                if call and call[5] > f.body_start:
                    f.hands.append((k, call[0], call[2], call[1]))

    def of(self, name, arity):
        """The functions of that name and number of parameters, each with its writes complete."""
        found = self.table.get((name, arity), ())
        reach, stack, seen = [], [f for f in found if not f.complete], set()
        while stack:
            f = stack.pop()
            if f.complete or id(f) in seen:
                continue
            seen.add(id(f))
            reach.append(f)
            self.look(f)
            for _, callee, n, _ in f.hands:
                stack.extend(self.table.get((callee, n), ()))
        changed = True
        while changed:
            changed = False
            for f in reach:
                caller = None if f.area == SHARED else f.area
                for k, callee, n, index in f.hands:
                    for g in self.table.get((callee, n), ()):
                        if g is f and index == k:
                            continue
                        for writer, rel, line in list(g.writes.get(index, ())):
                            entry = (writer if writer is not None else caller, rel, line)
                            if entry not in f.writes.setdefault(k, set()):
                                f.writes[k].add(entry)
                                changed = True
        for f in reach:
            f.complete = True
        return found


def reference_members(raw, records):
    """{record: [(holder record, member)]} of the records' members declared as non-const references
    or pointers to a game record (`KsShots& shots;`, `KsSword* sword;`)."""
    out = {}
    for holder, member in struct_members(raw):
        m = rx(r"^\s*(?:struct\s+)?(\w+)\s*[*&]\s*(\w+)\s*$").match(member)
        if m and m.group(1) in records and m.group(1) != holder:
            out.setdefault(m.group(1), []).append((holder, m.group(2)))
    return out


def holder_names(holder, piece):
    """The names a piece declares of a holder's type: values, references and pointers, const or not
    (a member reference or pointer writes its record whatever the holder's constness)."""
    return {m.group(1) for _, m in declarations(holder, HOLDER_NAME, piece)}


# A designated initialiser filling a member (`{.serial = &`), and the path after the field it fills.
FILLED = re.compile(r"[{,]\s*\.(\w+)\s*=\s*(&\s*)?$")
FILL_STEPS = re.compile(r"(?:\s*(?:->|\.)\s*\w+|\s*\[[^\]]*\])*(?=\s*[,}])")
HOLDER_NAME = re.compile(r"\s*[*&]?\s*(?:const\s+)?(\w+)\s*[,)=;{]")


def resolve(function, records, members):
    """[(record, field or None for the whole record, parameter index or None)] a function's returned
    alias reaches: a parameter of a record's type and the member path after it (through the run's
    groups); a parameter of another type returned as it is resolves at each call (index given)."""
    out = []
    for k, path in function.returned:
        kind = function.params[k][1]
        base = rx(r"\b(?:const|struct)\b|[*&\s]").sub("", kind)
        if base == RUN and path and path[0] in members:
            group = members[path[0]]
            out.append((group, path[1] if len(path) > 1 and path[1] in records[group][1] else None, None))
        elif base in records and records[base][0] != SHARED and base != RUN:
            out.append((base, path[0] if path and path[0] in records[base][1] else None, None))
        elif not path:
            out.append((None, None, k))
    return out


def argument_field(piece, expr, records, members):
    """(record, field) that a call's argument reaches (`&run->shots.x`, `s.parts + 1`), through a
    name the piece declares of the record's type or of the run, or None."""
    expr = rx(r"^\s*&?\s*|\s*(?:\[[^\]]*\]\s*)*(?:[-+](?!>)[^,;]*)?$").sub("", expr)
    path = WORD.findall(rx(r"\[[^\]]*\]").sub("", expr))
    if len(path) < 2 or not rx(r"^\w+(?:\s*(?:->|\.)\s*\w+|\s*\[[^\]]*\])*$").match(expr):
        return None
    decl = rx(r"\b(\w+)\s*[*&]\s*(?:const\s+)?%s\b" % path[0]).search(piece)
    kind = decl.group(1) if decl else None
    if kind == RUN and path[1] in members and len(path) > 2:
        group = members[path[1]]
        return (group, path[2]) if path[2] in records[group][1] else None
    if kind in records and records[kind][0] != SHARED and kind != RUN and path[1] in records[kind][1]:
        return kind, path[1]
    return None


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
    holders = pointer_members(raw, {r for r, (o, _) in records.items() if o != SHARED})
    types = field_types(raw)
    refs = reference_members(raw, {r for r, (o, _) in records.items() if o != SHARED and r != RUN})
    texts = {rel: Text(body) for rel, body in bare.items()}
    cut = {rel: pieces(body) for rel, body in bare.items()}
    functions = [f for rel in sorted(texts) for f in functions_of(rel, texts[rel])]
    table = Writers(functions, texts)
    found = []
    # {(holder record, pointer member): (record, field, owner)}: a record's pointer member that a
    # designated initialiser fills with a field's address (`.serial = &hive.spawn_serial`) or a
    # field's array (`.parts = fronts.storm_parts`) writes that field wherever it is written through.
    filled = {}

    def note(rel, body, offset, at, record, field, owner, how=""):
        line = body.count("\n", 0, offset + at) + 1
        found.append("%s:%d: writes %s.%s, which %s/ owns%s" % (rel, line, record, field, owner, how))

    def allowed(area, record, owner):
        return area == owner or (area == DRIVER and record in driver_records)

    def handed(rel, text, offset, at, end, pointee):
        """(function, its areas that write) when the path at text[offset+at:offset+end], with an `&`
        before it or a subscript or offset after it, is an argument that the callee writes through;
        a parameter of a game record's own type is left to the callee's own check. A pointer
        member handed on by value (`pointee`) writes what it points to."""
        call = text.call_around(offset + at)
        if not call:
            return None
        name, index, arity, a, b, _ = call
        body = text.body
        lead = body[a:offset + at]
        if not rx(r"\s*&?\s*").fullmatch(lead):
            return None
        if not rx(r"\s*(?:[-+](?!>)[^,]*)?").fullmatch(body[offset + end:b]):
            return None
        if pointee and "&" in lead:
            return None
        out = None
        for g in table.of(name, arity):
            _, kind, _ = g.params[index]
            if kind is None or index not in g.writes:
                continue
            base = rx(r"\b(?:const|struct)\b|[*&\s]").sub("", kind)
            if base in records and records[base][0] != SHARED:
                continue
            areas = {w if w is not None else area_of(rel) for w, _, _ in g.writes[index]}
            out = (g, (out[1] if out else set()) | areas)
        return out

    # The records a piece may write: those it names, whose members of the run (or of the hunter
    # record) it names, or whose holder of a reference member it mentions. A piece that names none
    # of them writes no field of the record.
    checked = [record for record, (owner, fields) in records.items() if owner != SHARED and fields]
    rank = {record: i for i, record in enumerate(checked)}
    leads = {}
    for record in checked:
        for word in {record} | run_names[record]:
            leads.setdefault(word, set()).add(record)
    referred = [record for record in checked if record in refs]
    holder_types = {h for record in referred for h, _ in refs[record]}
    for rel, body in sorted(bare.items()):
        here = area_of(rel)
        text = texts[rel]
        for offset, piece in cut[rel]:
            holds = {}
            present = {h for h in holder_types if h in piece}
            for record in referred if present else ():
                held = [(h, m) for h, m in refs[record] if h in present]
                if held:
                    holds[record] = held
            named = set(holds)
            chain = None
            for word in leads.keys() & set(WORD.findall(piece)):
                named |= leads[word]
            for record in sorted(named, key=rank.get):
                owner, fields = records[record]
                through_run = run_names[record]
                held = holds.get(record, ())
                # Names of a reference or pointer to the record that may write through it; a value
                # of the record's type is the file's own, and a const one writes nothing.
                names = declared(piece, record)
                names |= through_run
                # A holder's reference or pointer member to the record (`step.shots.x`).
                through = []
                for holder, member in held:
                    hn = holder_names(holder, piece)
                    if hn:
                        through.append((hn, member))
                if not names and not through:
                    continue
                foreign = not allowed(here, record, owner)
                if chain is None:
                    chain = Accesses(piece)
                for use, field, field_at, field_end in uses_through(chain, names, through):
                    if field not in fields:
                        continue
                    # Where the path to the field starts (`boss.fronts.parts` from `boss`).
                    start = path_start(piece, use)
                    # (A designated initialiser's `.name = ` follows the last `{` or `,`.)
                    opening = max(piece.rfind("{", 0, start), piece.rfind(",", 0, start))
                    fill = FILLED.match(piece, opening, start) if opening >= 0 else None
                    steps = FILL_STEPS.match(piece, field_end)
                    if fill and steps:
                        reached = deepest(record, field, steps.group(0), records, types)
                        if reached is None:
                            continue
                        holder = initialiser_type(piece, fill.start())
                        # A field that holds an area's record (an array of the scene's slots) is
                        # that record's owner's.
                        kind = types.get(reached[0], {}).get(reached[1])
                        owned = kind in records and records[kind][0] != SHARED
                        for h, member in holders:
                            if member == fill.group(1) and (holder in (None, h) or (holder, member) not in holders):
                                filled[(h, member)] = (reached[0], reached[1], records[kind if owned else reached[0]][0])
                        continue
                    # A field handed to a function that writes through the parameter: written by
                    # that function's area (a data/ function's by its caller), unless the caller
                    # is the owner lending its own field.
                    tail = TAIL.match(piece, field_end)
                    reached = deepest(record, field, tail.group(0), records, types)
                    by = handed(rel, text, offset, start, tail.end(), reached in holders) if reached else None
                    if by:
                        target, field = reached
                        if here != owner and any(not allowed(a, target, records[target][0]) for a in by[1]):
                            note(rel, body, offset, start, target, field, records[target][0],
                                 " (handed to %s, which writes it in %s)" % (by[0].name, ", ".join(
                                     "%s/" % a for a in sorted(by[1]))))
                        continue
                    if not foreign:
                        continue
                    if uf.use_kind(piece, field_at, field_end) == "read":
                        alias = alias_at(piece, start, field_end)
                        for at in writes_through(piece, alias[0], field_end, alias[1]) if alias else ():
                            note(rel, body, offset, at, record, field, owner,
                                 " (through %s, which points into it)" % alias[0])
                        continue
                    # A field handed by address to a function is that function's to write: the
                    # check sees it where that function writes through a name of the record's type.
                    before = statement_before(piece, use)
                    after = piece[field_end:field_end + 40]
                    if not ASSIGNS.match(after) and "&" in before and HANDED.search(before):
                        continue
                    # An address kept in a pointer to const reads through it.
                    if "const" in before and KEPT_CONST.search(before):
                        continue
                    note(rel, body, offset, use, record, field, owner)
    # The writes through a pointer member filled with a field: through any value, reference or
    # pointer of the holder's type (const or not: the pointee is not), outside the field's owner
    # and the driver, and by a function it is handed to.
    for (holder, member), (record, field, owner) in sorted(filled.items()):
        reference = holders[(holder, member)]
        for rel, body in sorted(bare.items()):
            here = area_of(rel)
            if here == owner or holder not in body:
                continue
            for offset, piece in cut[rel]:
                names = holder_names(holder, piece)
                if not names:
                    continue
                how = " (through %s::%s)" % (holder, member)
                for m in rx(r"\b(?:%s)\s*(?:->|\.)\s*%s\b" % ("|".join(sorted(names)), member)).finditer(piece):
                    start = path_start(piece, m.start())
                    by = handed(rel, texts[rel], offset, start, m.end(), False)
                    if by:
                        if any(a not in (owner, DRIVER) for a in by[1]):
                            note(rel, body, offset, start, record, field, owner, "%s handed to %s, which writes it in %s" % (
                                how[:-1], by[0].name, ", ".join("%s/" % a for a in sorted(by[1]))) + ")")
                        continue
                    if here == DRIVER:
                        continue
                    sub = piece[:start] + "_p" + " " * (m.end() - start - 2) + piece[m.end():]
                    for at in writes_through(sub, "_p", start, reference):
                        note(rel, body, offset, at, record, field, owner, how)
                    alias = alias_at(piece, start, m.end())
                    if alias and not alias[1]:
                        for at in writes_through(piece, alias[0], m.end(), False):
                            note(rel, body, offset, at, record, field, owner, how)
    # The writes through an alias a function hands back: `f(run)->x = 1`, `*f(&s.y) = 0`, or a local
    # pointer or reference set from the call and written through. The caller writes.
    returning = {}
    for f in functions:
        aliases = resolve(f, records, members) if f.returned else []
        if aliases:
            returning.setdefault(f.name, []).extend(aliases)
    if returning:
        calls = re.compile(r"(?<![\w.>:])(%s)\s*\(" % "|".join(sorted(returning)))
        for rel, body in sorted(bare.items()):
            here = area_of(rel)
            text = texts[rel]
            for offset, piece in cut[rel]:
                for m in calls.finditer(piece):
                    close = text.close.get(offset + m.end() - 1)
                    if close is None or rx(r"\s*(?:const\s*)?\{").match(body[close + 1:close + 20]):
                        continue
                    end = close + 1 - offset
                    args = text.args(offset + m.end() - 1)
                    for record, field, k in returning[m.group(1)]:
                        if k is not None:
                            if k >= len(args):
                                continue
                            reached = argument_field(piece, body[args[k][0]:args[k][1]], records, members)
                            if not reached:
                                continue
                            record, field = reached
                        owner, fields = records[record]
                        if allowed(here, record, owner):
                            continue
                        how = " (through the alias %s hands back)" % m.group(1)
                        for at, written in alias_writes(piece, m.start(), end, fields):
                            note(rel, body, offset, at, record, field or written or "*", owner, how)
    # One write seen by two of the ways above is one finding.
    seen, unique = set(), []
    for f in found:
        key = f.split(" (")[0]
        if key not in seen:
            seen.add(key)
            unique.append(f)
    return unique, records


def alias_writes(piece, start, end, fields):
    """[(offset, member written or None for the whole alias)] of the writes through a call's result
    at piece[start:end]: through a member, a subscript or `*` after the call, or through a local
    pointer or reference set from it."""
    out = []
    tail = TAIL.match(piece, end)
    before = statement_before(piece, start)
    m = rx(r"(?:\bauto|(?<![\w:])(?!const\b)[\w:]+)\s*([*&])\s*(\w+)\s*=\s*(\*\s*)?$").search(before)
    if m and not tail.group(0) and rx(r"\s*;").match(piece[end:end + 4]):
        alias, reference = m.group(2), m.group(1) == "&"
        for at in writes_through(piece, alias, end, reference):
            first = rx(r"\s*(?:->|\.)\s*(\w+)").match(piece[at + len(alias):at + len(alias) + 40])
            out.append((at, first.group(1) if first and first.group(1) in fields else None))
        return out
    rest = piece[tail.end():tail.end() + 80].lstrip()
    first = rx(r"\s*(?:->|\.)\s*(\w+)").match(tail.group(0))
    if (tail.group(0) or dereferenced(before)) and uf.is_write(rx(r"\*\s*$").sub("", before), rest):
        out.append((start, first.group(1) if first and first.group(1) in fields else None))
    return out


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
        m = rx(r"(\S+):\d+: writes (\S+), which").match(f)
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
