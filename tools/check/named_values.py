#!/usr/bin/env python3
"""Finds the game's screens, modes and kinds written as bare numbers.

The run's screen, mode and boss kind and a hunter's kind have names (RunScreen, RunMode, BossKind
and HunterKind in src/dunmorvale/data/ks_records.h), and so have the kind fields of KIND_FIELDS
(data/kinds.h, and the owning area's header for a kind one area reads); a bare number where one
of them is compared,
assigned, asserted, switched on or started on hides which screen or kind a rule means. Checked are:
- the fields `screen`, `mode` and `boss_kind` through any record (`run->screen`, `v.mode`), and
  the locals `screen`, `boss_kind`, `hunter_kind` and `study_kind`;
- the kind fields of KIND_FIELDS below through any record (`w->kill_type`, `rig->attack_kind`), and a
  local that a file declares from one of them (`const u32 kind = rig->attack_kind;`);
- the field `kind` of a hunter, a hit, the boss body and an audit record: through a name declared in
  the same file with one of those record types (KIND_TYPES below: `const KsEnemy* e`, `HudHunter& h`,
  `WaveKind k`, `const EnemyHit& hit`), through a field holding one (`e->hit.kind`) or through a
  list of them (`hunters[...]`, `trace.records[...]`);
- a name a file hands to a call as one of these values, or a function's parameter in that place
  (ARGUMENTS below: `u32 kind = HUNTER_MIRE; hunter_spawn_fill(hive, h, at, kind, ...)`);
in a comparison (== != < <= > >=) or an assignment with a number on either side, an assignment
whose conditional has a number as a branch (`h->kind = j < 2 ? 3u : 2u`), a GoogleTest assertion
between the value and a number, a `case N:` of a switch on the value, and an argument that is one
(ARGUMENTS: the screen `run_start` starts a run on, the mode and screen of a loadout, the kind a
hunter is spawned as, a hit's kind and level, an audit record's kind). A test of a signed "none"
value's sign (`>= 0`, `< 0`) is not a kind and passes, and neither is the scene's depth-of-field
`dof.mode`, nor the `kind` of a model slot (a model's index). A switch is on the value through any
record path (`switch (g->study_kind)`).

usage: named_values.py <root> [<root>...] [--plant <file under a root> <line>]...
  --plant checks the sources with a line added at the end of a file (the tree is not changed), so
  a test can show the check catching a bare number.
Exit status 1 names every bare number found, as path:line: the value and the number.
"""
import os
import re
import sys


def words(*names):
    """`\b(?:name|...)` for names that begin with a letter, with each name's first letter ahead of
    the look-behind that stands for the `\b`: a pattern that opens with letters is searched for
    where they stand, one that opens with an assertion is tried at every offset of the text."""
    return "(?:%s)" % "|".join(r"%s(?<!\w%s)%s" % (n[0], n[0], n[1:]) for n in names)


# Records whose field `kind` has named values: a hunter's (HunterKind), a hit's on a hunter (HitKind),
# the boss body the targeting reads (BossKind) and the sound's audit and cost records (AuditKind).
KIND_TYPES = ("KsEnemy", "HudHunter", "WaveKind", "EnemyHit", "BossBody", "AudioAuditRecord", "KsCostSlowRecord")
# Lists of those records (`hunters[i]->kind`, `trace.records[0].kind`, `s->slow[0].kind`), and the
# names they begin with.
KIND_LIST_NAMES = ("hunters", "records", "slow")
KIND_LISTS = r"\b(?:hunters|(?<=trace\.)records|slow)\[[^\]]*\]"
# Fields holding one of those records, through which `kind` is one too (`e->hit.kind`).
KIND_RECORDS = ("hit", "boss_body")
# Kind fields with named values: how a hunter died and its wreck's body, a boss's and the Regent's
# attacks and reactions, the pilot's kit as the HUD shows it, the menus' hold and result layout,
# the pursuit strike, the offscreen study's subject, a wreck's body, a hit's level and the list menu shown.
KIND_FIELDS = ("kill_type", "four_leg_kind", "reaction_kind", "attack_kind", "regent_attack_kind",
               "boss_attack_kind", "duel_kind", "gun_kind", "hold_kind", "sub_mode", "strike_kind", "study_kind",
               "kind_code", "hit_level", "list_menu_kind")
BARE_FIELDS = ("screen", "boss_kind", "hunter_kind", "study_kind")
FIELDS = (r"(?:(?:\.|->)(?:screen|boss_kind|%s)|(?<!dof)(?:\.|->)mode|(?<![\w.>])(?:%s))"
          % ("|".join(KIND_FIELDS), "|".join(BARE_FIELDS)))
# A local holding a kind field's value: `const u32 kind = rig->attack_kind;`, also as a further
# declarator (`const u32 phase = rig->attack_phase, kind = rig->attack_kind;`).
KIND_LOCAL = re.compile(r"(?:" + words("u32", "i32", "u16", "i16")
                        + r"\s*&?\s+|,\s*)(\w+)\s*=\s*[\w\[\]().>-]*?(?:\.|->)(?:%s)\s*[;,]"
                        % "|".join(KIND_FIELDS + ("boss_kind",)))
OPS = r"(?:==|!=|<=|>=|<(?!<)|>(?!>)|=(?!=))"
NUMBER = r"(?<![\w.])(\d+)u?(?![\w.])"
# NUMBER with its first digit ahead of the look-behind, for a pattern it opens (as in words()).
LEADING_NUMBER = r"(\d(?<![\w.]\d)\d*)u?(?![\w.])"
DECL = re.compile(words(*KIND_TYPES) + r"\b\s*(?:const\s*)?[*&]*\s*(\w+)\s*(?=[,;=)\[{:])")
ASSERT = re.compile(words("EXPECT", "ASSERT") + r"_(?:EQ|NE|LT|LE|GT|GE)\s*\(")
SWITCH = re.compile(words("switch") + r"\s*\(")
# Calls whose arguments (by index) are a mode, a screen, a hunter kind, a hit's kind or a hit level. A
# name a file hands over as one, or a function's parameter in that place, holds one in that file
# (`u32 kind = HUNTER_MIRE; ... hunter_spawn_fill(.., kind, ..)`), except a loop's counter, which runs
# through the values and past them.
ARGUMENTS = {"run_start": (2,), "loadout_start": (1, 2), "hunter_spawn_fill": (3,), "hive_spawn_place": (5,),
             "hunter_kind_weight": (0,), "hunter_kind_score": (0,), "hunter_hit_mark": (4,), "hit_stop_request": (4,),
             "run_hit_stop_request": (1,), "audio_audit_trace_add": (1,)}
COUNTER = re.compile(words("for") + r"\s*\(\s*(?:u32|i32|u16|i16|int|unsigned)\s+(\w+)\s*=")
CALLS = re.compile(r"(%s)\s*\(" % words(*ARGUMENTS))
# A conditional's branch that is a number, in what a value is set to (`kind = j < 2 ? 3u : 2u;`).
BRANCH = re.compile(r"(?:\?\s*" + NUMBER + r"\s*:|:\s*" + NUMBER + r"\s*(?=[;,)]))")
CASE = re.compile(r"\bcase\s+" + NUMBER + r"\s*:")


# (A character literal's quote comes ahead of the look-behind for what stands before it, as in words().)
LITERAL = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?<![\w']')(?:\\.|[^'\\\n])*'", re.S)


def blank(m):
    return "\n".join(" " * len(line) for line in m.group(0).split("\n"))


def strip_comments(text):
    """The text with comments and string literals blanked, its length and line breaks kept."""
    return LITERAL.sub(blank, text)


_compiled = {}


def rx(pattern):
    """The pattern compiled once: the patterns built from each file's names outnumber what the
    regular expression module keeps compiled."""
    c = _compiled.get(pattern)
    if c is None:
        c = _compiled[pattern] = re.compile(pattern)
    return c


def call_arguments(text, m):
    """(offset, text) of each argument of the call whose name and open bracket m matched, and the close."""
    close = closing(text, m.end() - 1)
    args, at, depth = [], m.end(), 0
    for j in range(m.end(), close + 1):
        if j == close or (text[j] == "," and depth == 0):
            args.append((at, text[at:j]))
            at = j + 1
        elif text[j] in "([{":
            depth += 1
        elif text[j] in ")]}":
            depth -= 1
    return args, close


def handed_over(text):
    """The names a file hands to a call of ARGUMENTS as the value it names, its loop counters left out."""
    out = set()
    if not any(name in text for name in ARGUMENTS):
        return out
    for m in CALLS.finditer(text):
        args, _ = call_arguments(text, m)
        for which in ARGUMENTS[m.group(1)]:
            if which < len(args):
                n = rx(r"\s*(?:(?:const\s+)?(?:u32|i32|u16|i16)\s+)?([A-Za-z_]\w*)\s*").fullmatch(args[which][1])
                if n and not rx(r"[A-Z][A-Z0-9_]*").fullmatch(n.group(1)):
                    out.add(n.group(1))
    return out - set(COUNTER.findall(text)) if out else out


def value_pattern(text):
    """The expressions of a file that hold a screen, mode or kind, the characters they begin with,
    and the alternatives of the expression in order (none of which captures a group)."""
    names = sorted(set(DECL.findall(text))) if any(t in text for t in KIND_TYPES) else []
    hunter = r"(?:(?<![\w.>])(?:%s)|%s)(?:\[[^\]]*\])?(?:(?:\.|->)(?:%s))?(?:\.|->)kind\b" % (
        "|".join(map(re.escape, names or ["hunters"])), KIND_LISTS, "|".join(KIND_RECORDS))
    hunter = r"(?:%s|(?:\.|->)(?:%s)\.kind\b)" % (hunter, "|".join(KIND_RECORDS))
    held = any(f in text for f in KIND_FIELDS + ("boss_kind",))
    locals_ = sorted((set(KIND_LOCAL.findall(text)) if held else set()) | handed_over(text))
    local = r"|(?<![\w.>])(?:%s)" % "|".join(map(re.escape, locals_)) if locals_ else ""
    # A value opens with a member access, a bare field's, a list's or a name's first letter.
    first = {".", "-"} | {n[0] for n in BARE_FIELDS + KIND_LIST_NAMES + tuple(names or ["hunters"]) + tuple(locals_)}
    kinds = [FIELDS + r"\b", hunter] + ([local[1:]] if local else [])
    return r"(?:%s)" % "|".join(kinds), first, kinds


def closing(text, open_at):
    """The index of the bracket closing the one at open_at, or len(text)."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    depth, want = 0, pairs[text[open_at]]
    for j in range(open_at, len(text)):
        if text[j] == text[open_at]:
            depth += 1
        elif text[j] == want:
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def starting_at(patterns, text, starts):
    """re.finditer of the alternation of the patterns, for an alternation that matches only at the
    given offsets (in order) and never matches the empty text: from left to right, each match after
    the one before, and at each offset the first pattern that matches, as the alternation tries
    them. (`(?:a|b)c` takes `ac` where it matches and `bc` otherwise.)"""
    out, end = [], 0
    for at in starts:
        if at >= end:
            for pattern in patterns:
                m = pattern.match(text, at)
                if m:
                    out.append(m)
                    end = m.end()
                    break
    return out


def findings(text):
    """(offset of the number, the matched text) for each bare number in a file's code."""
    value, first, kinds = value_pattern(text)
    # Where a value begins: the comparisons and assignments below that open with one are tried
    # there only. (The look-ahead for its first character fails fast where it cannot begin.)
    starts = [m.start() for m in rx(r"(?=[%s])(?=%s)" % ("".join(map(re.escape, sorted(first))), value)).finditer(text)]
    found = []
    # (Each of the value's alternatives with what follows it: one of them is the same for every file.)
    for m in starting_at([rx(r"%s\s*%s\s*%s" % (kind, OPS, NUMBER)) for kind in kinds], text, starts):
        found.append((m.start(1), m.group(0)))
    for m in rx(r"%s\s*(?:==|!=|<=|>=|<|>)\s*(?:[\w\]\[]+(?:\.|->))*[\w\]\[]*?%s" % (LEADING_NUMBER, value)
                ).finditer(text):
        found.append((m.start(1), m.group(0)))
    for m in ASSERT.finditer(text) if "EXPECT_" in text or "ASSERT_" in text else ():
        args = text[m.end():closing(text, m.end() - 1)]
        parts = [p.strip() for p in args.split(",")]
        if len(parts) == 2:
            for a, b in (parts, parts[::-1]):
                if rx(r"%s$" % value).search(a) and rx(NUMBER).fullmatch(b):
                    found.append((m.end() + args.index(b), m.group(0) + args + ")"))
    for m in starting_at([rx(r"%s\s*=(?!=)" % kind) for kind in kinds], text, starts):
        end = text.find(";", m.end())
        for b in BRANCH.finditer(text, m.end(), end if end >= 0 else len(text)):
            at = b.start(1) if b.group(1) else b.start(2)
            found.append((at, " ".join(text[m.start():end].split())))
    for m in CALLS.finditer(text) if any(name in text for name in ARGUMENTS) else ():
        args, close = call_arguments(text, m)
        for which in ARGUMENTS[m.group(1)]:
            if which >= len(args):
                continue
            start, arg = args[which]
            n = rx(r"\s*" + NUMBER + r"\s*").fullmatch(arg)
            if n:
                found.append((start + n.start(1), "%s(%s)" % (m.group(1), " ".join(text[m.end():close].split()))))
    for m in SWITCH.finditer(text) if "switch" in text else ():
        close = closing(text, m.end() - 1)
        if not rx(r"\s*(?:[\w\]\[]+(?:\.|->))*[\w\]\[]*?%s\s*" % value).fullmatch(text[m.end():close]):
            continue
        body = text.find("{", close)
        if body < 0:
            continue
        end = closing(text, body)
        nested = []  # the bodies of switches inside this one, whose cases are theirs
        for n in SWITCH.finditer(text, body, end):
            b = text.find("{", closing(text, n.end() - 1))
            if 0 <= b < end:
                nested.append((b, closing(text, b)))
        for c in CASE.finditer(text, body, end):
            if not any(b < c.start() < e for b, e in nested):
                found.append((c.start(1), "switch (%s) %s" % (text[m.end():close].strip(), c.group(0))))
    kept = []
    for at, what in found:
        if rx(r">=\s*0u?$|<\s*0u?$").search(what.strip()):
            continue  # the sign of a signed "none" value
        kept.append((at, what))
    return sorted(set(kept))


def sources(roots, plants=()):
    out = {}
    for root in roots:
        for d, _, files in os.walk(root):
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    p = os.path.join(d, f)
                    with open(p, encoding="utf-8", errors="replace") as fh:
                        out[p] = fh.read()
    for file, line in plants:
        p = next((q for q in (os.path.join(r, file) for r in roots) if q in out), None)
        if p is None:
            raise SystemExit("named_values.py: no file %s to plant in" % file)
        out[p] += "\n" + line + "\n"
    return out


def main(args):
    roots, plants, i = [], [], 0
    while i < len(args):
        if args[i] == "--plant" and i + 2 < len(args):
            plants.append((args[i + 1], args[i + 2]))
            i += 3
        else:
            roots.append(args[i])
            i += 1
    if not roots:
        raise SystemExit(__doc__)
    bad = 0
    for path, text in sorted(sources(roots, plants).items()):
        code = strip_comments(text)
        for at, what in findings(code):
            line = code.count("\n", 0, at) + 1
            print("%s:%d: bare number in %s: name the screen, mode or kind" % (path, line, " ".join(what.split())))
            bad += 1
    if bad:
        print("named_values.py: %d bare numbers" % bad)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
