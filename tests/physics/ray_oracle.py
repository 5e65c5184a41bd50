#!/usr/bin/env python3
"""Independent ray marcher for the convex ray queries.

Reads one case per line from standard input:
  S cx cy cz r                           ox oy oz dx dy dz max
  C ax ay az r bx by bz                  ox oy oz dx dy dz max
  B cx cy cz hx hy hz                    ox oy oz dx dy dz max
  H scale n nx ny nz d ... (n faces)     ox oy oz dx dy dz max
and prints one line per case: "hit f nx ny nz edge", "miss" or "skip" (too close to call by
marching: grazing rays, entries at the limit, origins on the surface).

Each shape is given as a signed distance (exact for spheres, capsules and boxes, a lower
bound for hulls) and the ray is sphere-traced in double precision, all cases of one shape
kind at once.
"""
import sys

import numpy as np


def sdf_sphere(p, prm):
    c = prm[:, 0:3]
    r = prm[:, 3]
    return np.linalg.norm(p - c, axis=1) - r, p - c, np.zeros(len(p), bool)


def sdf_capsule(p, prm):
    a = prm[:, 0:3]
    r = prm[:, 3]
    b = prm[:, 4:7]
    s = b - a
    ll = np.sum(s * s, axis=1)
    k = np.where(ll > 0, np.sum((p - a) * s, axis=1) / np.where(ll > 0, ll, 1), 0.0)
    k = np.clip(k, 0.0, 1.0)
    q = a + s * k[:, None]
    return np.linalg.norm(p - q, axis=1) - r, p - q, np.zeros(len(p), bool)


def sdf_box(p, prm):
    c = prm[:, 0:3]
    h = prm[:, 3:6]
    q = np.abs(p - c) - h
    outside = np.linalg.norm(np.maximum(q, 0.0), axis=1)
    inside = np.minimum(np.max(q, axis=1), 0.0)
    # Outward normal of the nearest face; an edge when two faces are about equally near.
    axis = np.argmax(q, axis=1)
    grad = np.zeros_like(p)
    rows = np.arange(len(p))
    grad[rows, axis] = np.sign((p - c)[rows, axis])
    qs = np.sort(q, axis=1)
    edge = qs[:, 1] > -1e-3
    return outside + inside, grad, edge


def make_sdf_hull(normals, dists, scale):
    def sdf(p, _prm):
        local = p / scale[:, None]
        vals = np.einsum("nfk,nk->nf", normals, local) - dists
        best = np.argmax(vals, axis=1)
        rows = np.arange(len(p))
        grad = normals[rows, best]
        vs = np.sort(vals, axis=1)
        edge = vs[:, -2] > -1e-3 if vals.shape[1] > 1 else np.zeros(len(p), bool)
        return vals[rows, best] * scale, grad, edge

    return sdf


def march(sdf, prm, origin, delta, limit):
    n = len(origin)
    L = np.linalg.norm(delta, axis=1)
    u = delta / L[:, None]
    tmax = limit * L
    d0, _, _ = sdf(origin, prm)
    t = np.zeros(n)
    closest = np.full(n, np.inf)
    done = np.zeros(n, bool)
    for _ in range(4000):
        p = origin + u * t[:, None]
        d, _, _ = sdf(p, prm)
        closest = np.minimum(closest, np.where(t <= tmax, d, np.inf))
        active = (~done) & (d > 1e-9) & (t <= tmax + 1e-3)
        if not active.any():
            break
        t = np.where(active, t + np.maximum(d, 0.0), t)
        done |= ~active
    p = origin + u * t[:, None]
    d, grad, edge = sdf(p, prm)
    out = []
    for i in range(n):
        if d0[i] < -1e-5:
            out.append("hit 0 0 0 0 0")
            continue
        if abs(d0[i]) <= 1e-5:
            out.append("skip")
            continue
        converged = d[i] <= 1e-7
        if converged and t[i] <= tmax[i]:
            if abs(t[i] - tmax[i]) < 1e-4 * L[i]:
                out.append("skip")
                continue
            g = grad[i] / np.linalg.norm(grad[i])
            out.append("hit %.9g %.9g %.9g %.9g %d" % (t[i] / L[i], g[0], g[1], g[2], int(edge[i])))
        elif converged and t[i] <= tmax[i] + 1e-3:
            out.append("skip")
        elif not converged and t[i] <= tmax[i]:
            out.append("skip")  # stalled on a grazing approach
        elif closest[i] < 1e-4:
            out.append("skip")  # a near miss
        else:
            out.append("miss")
    return out


def main():
    lines = [ln.split() for ln in sys.stdin.read().splitlines() if ln.strip()]
    results = [None] * len(lines)
    groups = {}
    for idx, tok in enumerate(lines):
        groups.setdefault(tok[0], []).append(idx)
    for kind, idxs in groups.items():
        rays = np.array([[float(v) for v in lines[i][-7:]] for i in idxs])
        origin, delta, limit = rays[:, 0:3], rays[:, 3:6], rays[:, 6]
        if kind == "H":
            faces = max(int(lines[i][2]) for i in idxs)
            normals = np.zeros((len(idxs), faces, 3))
            dists = np.full((len(idxs), faces), np.inf)
            scale = np.zeros(len(idxs))
            for row, i in enumerate(idxs):
                tok = lines[i]
                scale[row] = float(tok[1])
                for f in range(int(tok[2])):
                    vals = [float(v) for v in tok[3 + 4 * f: 7 + 4 * f]]
                    normals[row, f] = vals[0:3]
                    dists[row, f] = vals[3]
            sdf, prm = make_sdf_hull(normals, dists, scale), None
        else:
            prm = np.array([[float(v) for v in lines[i][1:-7]] for i in idxs])
            sdf = {"S": sdf_sphere, "C": sdf_capsule, "B": sdf_box}[kind]
        for i, r in zip(idxs, march(sdf, prm, origin, delta, limit)):
            results[i] = r
    sys.stdout.write("\n".join(results) + "\n")


if __name__ == "__main__":
    main()
