#!/usr/bin/env python3
"""Checks the layer table: every #include "folder/file.h" under src/ must name a header of the
including file's own library or of a library on that library's link line, and never another
library's internals (*_internal.h). Vulkan's headers (#include <vulkan/...>) belong to the GPU
layer alone: only its sources and internal headers under engine/gpu/ include them. Inside the
renderer (src/engine/rendering) no include runs up its own layers (RENDERER_LAYERS).

Inside the game (src/dunmorvale) the folders stand in one order, GAME_AREAS below, lowest first: a
file includes headers of its own folder and of the folders below it only, so the run's records at the
bottom include no area and no area includes the frame driver.

usage: check_includes.py <src folder> <library table> [--plant <file under src> <line>]

The library table is the one the build writes (qn_library_table.txt): one line per library with
its name, its folder under src/ and its link line. --plant adds one line to one file in memory
before the check, so that a test can show that a cross-table include is caught.
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
# System headers one folder owns: the prefix of the header and the folder under src/.
OWNED_SYSTEM_HEADERS = [('vulkan/', 'engine/gpu')]


def owned_system_error(rel, header):
    for prefix, folder in OWNED_SYSTEM_HEADERS:
        if not header.startswith(prefix):
            continue
        inside = rel.startswith(folder + '/')
        public = rel.endswith('.h') and not rel.endswith('_internal.h')
        if not inside:
            return 'includes <%s>, which only %s includes' % (header, folder)
        if public:
            return 'includes <%s> in a public header of %s (keep it in the internal headers)' % (header, folder)
    return None


# The game's folders, lowest first: the run's records and math, the city, the pose functions, the
# run modes, the fight's shared rules, the hunters, the bosses, the weapons, the pilot, the sound,
# the saved files, the world picture, the update flow, the HUD and menus, the frame driver with its
# developer harnesses, and the executable (src/dunmorvale/README.md says what each holds).
GAME_ROOT = 'dunmorvale'
GAME_AREAS = ['data', 'world', 'poses', 'modes', 'combat', 'hunters', 'bosses', 'weapons', 'pilot', 'sound',
              'saves', 'scene', 'update', 'hud', 'game', 'app']


def game_area(rel):
    parts = rel.split('/')
    if len(parts) < 3 or parts[0] != GAME_ROOT:
        return None
    return parts[1]


def game_order_error(rel, target):
    """The error of an include of target from rel that runs up the game's area order, or None."""
    here, there = game_area(rel), game_area(target)
    if here is None or there is None or here == there:
        return None
    if here not in GAME_AREAS:
        return 'is in %s/%s, a folder missing from the game\'s area order' % (GAME_ROOT, here)
    if there not in GAME_AREAS:
        return 'includes %s of %s/%s, a folder missing from the game\'s area order' % (target, GAME_ROOT, there)
    if GAME_AREAS.index(there) > GAME_AREAS.index(here):
        return 'includes %s: %s is above %s in the game\'s area order' % (target, there, here)
    return None


def read_table(path):
    libs = []
    for line in open(path, encoding='utf-8'):
        parts = line.split()
        if len(parts) >= 2:
            libs.append((parts[0], parts[1], set(parts[2:])))
    # Longest folder first, so that engine/gpu wins over engine.
    libs.sort(key=lambda l: -len(l[1]))
    return libs


def owner(libs, rel):
    for name, folder, links in libs:
        if rel == folder or rel.startswith(folder + '/'):
            return name, links
    return None, None


def check(src, libs, plant):
    errors = []
    for top, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith(('.h', '.cpp', '.inc')):
                continue
            path = os.path.join(top, f)
            rel = os.path.relpath(path, src)
            lib, links = owner(libs, rel)
            if lib is None:
                continue
            lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
            if plant and plant[0] == rel:
                lines.append(plant[1])
            for number, text in enumerate(lines, 1):
                s = SYSTEM_INCLUDE.match(text)
                if s:
                    error = owned_system_error(rel, s.group(1))
                    if error:
                        errors.append('src/%s:%d: %s' % (rel, number, error))
                    continue
                m = INCLUDE.match(text)
                if not m or not os.path.isfile(os.path.join(src, m.group(1))):
                    continue
                target = m.group(1)
                order = game_order_error(rel, target)
                if order:
                    errors.append('src/%s:%d: %s' % (rel, number, order))
                other, _ = owner(libs, target)
                if other is None or other == lib:
                    continue
                where = 'src/%s:%d' % (rel, number)
                if target.endswith('_internal.h'):
                    errors.append('%s: includes %s, an internal header of %s' % (where, target, other))
                elif other not in links:
                    errors.append('%s: includes %s of %s, which %s does not link' % (where, target, other, lib))
    return errors


# The renderer's inner layers, lowest first, by path under src/engine/rendering (the first pattern
# a file matches places it): a file includes only its own layer and those below.
RENDERER_FOLDER = 'engine/rendering'
RENDERER_LAYERS = [
    ('types', ['camera.*', 'material.h', 'material_blob.h', 'material_blobs.h', 'mesh_blob.*', 'mesh_codec.*',
               'renderer_blobs.h', 'renderer_settings.h', 'blendshape.*', 'geometry_pool.*', 'features/*_params.h']),
    ('public API', ['renderer.h']),
    ('feature interface', ['renderer_feature.h']),
    ('features', ['features/*']),
    ('core', ['*']),
]


def renderer_layer(rel):
    for index, (_, patterns) in enumerate(RENDERER_LAYERS):
        if any(fnmatch.fnmatch(rel, p) for p in patterns):
            return index
    return None


def check_renderer_layers(src, plant):
    errors = []
    root = os.path.join(src, RENDERER_FOLDER)
    for top, _, files in os.walk(root):
        for f in sorted(files):
            if not f.endswith(('.h', '.cpp', '.inc')):
                continue
            rel = os.path.relpath(os.path.join(top, f), root)
            layer = renderer_layer(rel)
            lines = open(os.path.join(top, f), encoding='utf-8', errors='replace').read().split('\n')
            if plant and plant[0] == RENDERER_FOLDER + '/' + rel:
                lines.append(plant[1])
            for number, text in enumerate(lines, 1):
                m = INCLUDE.match(text)
                if not m or not m.group(1).startswith(RENDERER_FOLDER + '/'):
                    continue
                target = m.group(1)[len(RENDERER_FOLDER) + 1:]
                above = renderer_layer(target)
                if above is not None and above > layer:
                    errors.append('src/%s/%s:%d: includes %s/%s of the renderer\'s %s, above its %s' %
                                  (RENDERER_FOLDER, rel, number, RENDERER_FOLDER, target, RENDERER_LAYERS[above][0],
                                   RENDERER_LAYERS[layer][0]))
    return errors


def main(argv):
    if len(argv) not in (3, 6) or (len(argv) == 6 and argv[3] != '--plant'):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    plant = (argv[4], argv[5]) if len(argv) == 6 else None
    errors = check(argv[1], read_table(argv[2]), plant)
    errors += check_renderer_layers(argv[1], plant)
    for e in errors:
        print(e)
    if errors:
        print('include check: %d include(s) break the layer table' % len(errors))
        return 1
    print('include check: every include follows the layer table')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
