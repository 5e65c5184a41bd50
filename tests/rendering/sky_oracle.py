#!/usr/bin/env python3
"""Independent numpy evaluation of the sky's CPU maths over fixed grids of inputs.

Prints one line per case: the function name, its inputs, "|" and the expected outputs, as decimal
numbers separated by spaces. The C++ test evaluates the same inputs in single precision and
compares within its tolerances.
"""
import numpy as np

# The default atmosphere (kilometres and their inverses).
BOTTOM, TOP = 6360.0, 6460.0
RAYLEIGH = np.array([0.005802, 0.013558, 0.0331])
RAYLEIGH_H = 8.0
MIE_EXT = np.array([0.003996 + 0.000444] * 3)
MIE_H = 1.2
OZONE = np.array([0.00065, 0.001881, 0.000085])
OZONE_CENTRE, OZONE_HALF = 25.0, 15.0
SUN_DIAMETER = 0.00930842

# The default height fog.
FOG_DENSITY, FOG_FALLOFF = 0.0025, 0.13815494


def ray_sphere_nearest(o, d, c, radius):
    """Distance along d (in its own units) to the nearer hit ahead, the exit from inside; -1 none."""
    o, d, c = np.asarray(o, float), np.asarray(d, float), np.asarray(c, float)
    a = d @ d
    if a == 0.0:
        return -1.0
    oc = o - c
    b = 2.0 * d @ oc
    cc = oc @ oc - radius * radius
    disc = b * b - 4.0 * a * cc
    if disc < 0.0:
        return -1.0
    hits = np.array([(-b - np.sqrt(disc)) / (2.0 * a), (-b + np.sqrt(disc)) / (2.0 * a)])
    ahead = hits[hits >= 0.0]
    return float(ahead.min()) if ahead.size else -1.0


def transmittance(r, mu, steps):
    """exp(-optical depth) to the top of the air or the ground, summed at the midpoints of steps
    whose ends lie at (i / steps)^2 of the ray's length."""
    if steps == 0:
        return np.ones(3)
    sin_t = np.sqrt(max(1.0 - mu * mu, 0.0))
    o, d = [0.0, r, 0.0], [sin_t, mu, 0.0]
    t_ground = ray_sphere_nearest(o, d, [0, 0, 0], BOTTOM)
    t_top = ray_sphere_nearest(o, d, [0, 0, 0], TOP)
    if t_ground < 0.0:
        length = max(t_top, 0.0)
    elif t_top > 0.0:
        length = min(t_top, t_ground)
    else:
        length = 0.0
    f = np.arange(steps + 1, dtype=float) / steps
    t = f * f * length
    m = 0.5 * (t[:-1] + t[1:])
    h = np.hypot(m * sin_t, r + m * mu) - BOTTOM
    rho_r = np.exp(-h / RAYLEIGH_H)
    rho_m = np.exp(-h / MIE_H)
    rho_o = np.clip(1.0 - np.abs(h - OZONE_CENTRE) / OZONE_HALF, 0.0, 1.0)
    dt = np.diff(t)
    depth = np.outer(rho_r * dt, RAYLEIGH) + np.outer(rho_m * dt, MIE_EXT) + np.outer(rho_o * dt, OZONE)
    return np.exp(-depth.sum(axis=0))


def sun_visibility(r, mu, diameter):
    """How much of the sun stands above the horizon seen from radius r: linear in the angle across
    the disk; a sun of no size is seen only strictly above the horizon."""
    theta_h = np.arccos(-np.sqrt(max(1.0 - (BOTTOM / r) ** 2, 0.0)))
    theta = np.arccos(np.clip(mu, -1.0, 1.0))
    alpha = 0.5 * diameter
    if alpha <= 0.0:
        return 1.0 if theta < theta_h else 0.0
    return float(np.clip((theta_h - theta) / diameter + 0.5, 0.0, 1.0))


def fog_depth(y0, v, distance, base, n=200000):
    """The fog's density integrated along the ray by a midpoint sum: constant below the base,
    falling off exponentially above it."""
    s = (np.arange(n) + 0.5) * (distance / n)
    y = y0 + v * s
    rho = np.where(y < base, FOG_DENSITY, FOG_DENSITY * np.exp(-FOG_FALLOFF * np.maximum(y - base, 0.0)))
    return float(rho.sum() * (distance / n))


def line(name, args, expected):
    print(name, " ".join(repr(float(a)) for a in args), "|", " ".join(repr(float(e)) for e in np.atleast_1d(expected)))


for r in [6360.001, 6360.5, 6362.0, 6365.0, 6380.0, 6400.0, 6459.0]:
    for mu in [-1.0, -0.5, -0.1, -0.02, 0.0, 0.02, 0.1, 0.3, 0.7, 1.0]:
        for steps in [1, 8, 40, 256]:
            line("transmittance", [r, mu, steps], transmittance(r, mu, steps))

for r in [BOTTOM, BOTTOM + 1.0, BOTTOM + 100.0]:
    for mu in [-0.5, -0.1, -0.02, -0.001, 0.0, 0.001, 0.002, 0.5]:
        for diameter in [0.0, SUN_DIAMETER, 0.05]:
            line("sun_visibility", [r, mu, diameter], sun_visibility(r, mu, diameter))

for o, d, radius in [([0, 0, -5], [0, 0, 1], 1), ([0, 0, 0], [0, 0, 1], 1), ([0, 0, 5], [0, 0, 1], 1),
                     ([0, 2, -5], [0, 0, 1], 1), ([0, 0.5, -5], [0, 0, 1], 1), ([0, 0, -5], [0, 0, 2], 1),
                     ([3, 4, 0], [-0.6, -0.8, 0], 2), ([0, 6360.001, 0], [1, 0, 0], 6460.0),
                     ([1, 1, 1], [0, 0, 0], 1)]:
    line("ray_sphere_nearest", o + d + [radius], ray_sphere_nearest(o, d, [0, 0, 0], radius))

for y0, v, distance, base in [(10, 0.3, 100, 0), (-20, 0.1, 50, 0), (-5, 0.2, 200, 0), (0, 0, 300, 0),
                              (30, -0.5, 100, 0), (5, 0, 100, 0), (50, -1, 80, 10), (12, 0.0005, 400, 10),
                              (-3, 0, 40, 0), (100, -0.05, 1000, 20), (2, 0.001, 2000, 0), (0, 1, 50, 0)]:
    line("fog_optical_depth", [y0, v, distance, base], fog_depth(y0, v, distance, base))
