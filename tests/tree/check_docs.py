#!/usr/bin/env python3
"""The layer tables of the documentation follow the build and stand in one place each.

- docs/architecture.md's library table names every library of the build's library table
  (qn_library_table.txt), and no other file of the documentation has a library table;
- src/dunmorvale/README.md's folder table lists the game's folders in the include check's order
  (GAME_AREAS in tools/check/check_includes.py), and no other file has that table.

usage: check_docs.py <repository> <library table> [--drop <library>]

--drop removes the row of one library from the architecture page in memory before the check, so
that a test can show that a missing row is caught.
"""
import glob
import os
import re
import sys

LIBRARY_ROW = re.compile(r'^\|\s*`([a-z0-9_-]+)`')
FOLDER_ROW = re.compile(r'^\|\s*([a-z]+)/\s*\|')


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read().splitlines()


def library_rows(lines):
    """The libraries named in the first column of the table rows of a page."""
    names = []
    for line in lines:
        if not LIBRARY_ROW.match(line):
            continue
        first = line.split('|')[1]
        names += re.findall(r'`([a-z0-9_-]+)`', first)
    return names


def folder_rows(lines):
    return [m.group(1) for m in (FOLDER_ROW.match(line) for line in lines) if m]


def documentation(repo):
    pages = [os.path.join(repo, 'README.md')] + sorted(glob.glob(os.path.join(repo, 'docs', '*.md')))
    for pattern in ('src/**/README.md', 'tools/**/README.md', 'tests/**/README.md'):
        pages += sorted(glob.glob(os.path.join(repo, pattern), recursive=True))
    return pages


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != '--drop'):
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    repo, table = argv[1], argv[2]
    drop = argv[4] if len(argv) == 5 else None
    sys.path.insert(0, os.path.join(repo, 'tools', 'check'))
    from check_includes import GAME_AREAS

    built = [line.split()[0] for line in read(table) if line.strip()]
    architecture = os.path.join(repo, 'docs', 'architecture.md')
    game_readme = os.path.join(repo, 'src', 'dunmorvale', 'README.md')
    errors = []
    for page in documentation(repo):
        lines = read(page)
        if page == architecture and drop:
            lines = [line for line in lines if not line.startswith('| `%s`' % drop)]
        rel = os.path.relpath(page, repo)
        libraries = library_rows(lines)
        if page == architecture:
            for name in built:
                if name not in libraries:
                    errors.append('%s: the library table does not name %s' % (rel, name))
        elif any(name in built for name in libraries):
            errors.append('%s: has a library table; it belongs in docs/architecture.md alone' % rel)
        folders = folder_rows(lines)
        if page == game_readme:
            if folders != GAME_AREAS:
                errors.append('%s: the folder table lists %s, the include check\'s order is %s' %
                              (rel, ' '.join(folders), ' '.join(GAME_AREAS)))
        elif len(set(folders) & set(GAME_AREAS)) > len(GAME_AREAS) // 2:
            errors.append('%s: has the game\'s folder table; it belongs in src/dunmorvale/README.md alone' % rel)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
