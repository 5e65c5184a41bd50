#!/usr/bin/env python3
"""Independent route field of the city for the route tests.

Reads from standard input:
  block cx cy cz hx hy hz      (one line per ground block, in index order)
  gates first count            (index of the first yard gate and the gate count)
  breached g                   (zero or more lines: gate g is down)
  goal x z                     (the goal, already pushed out of the blocks)
and prints the corner waypoints, their link masks and every waypoint's walking distance to
the goal, found with networkx's Dijkstra over the links that no standing block closes:
  count n
  w i x z cost                 (cost "inf" when unreachable)
  links i m0 m1 ... m(n-1)
The ground-plane crossing test is written here from the city's rules with numpy, so the
waypoints and links are checked as well as the costs.
"""
import math
import sys

import networkx as nx
import numpy as np

f32 = np.float32


class Blocks:
    def __init__(self, blocks, gate_first, gate_count):
        arr = np.array(blocks, dtype=np.float64)
        ground = arr[:, 1] - arr[:, 4] <= 4.0
        self.c = arr[ground][:, [0, 2]].astype(f32)
        self.h = arr[ground][:, [3, 5]].astype(f32)
        index = np.nonzero(ground)[0]
        is_gate = (index >= gate_first) & (index < gate_first + gate_count)
        self.solid = ~is_gate
        self.gate_bit = np.where(is_gate, 1 << np.clip(index - gate_first, 0, 30), 0)

    def crossing_mask(self, a, b, r):
        """For N segments a..b (N x 2 arrays of x, z): bit g for every gate crossed, 128 for
        any solid ground block, 0 when clear."""
        a = np.asarray(a, dtype=f32).reshape(-1, 2)
        b = np.asarray(b, dtype=f32).reshape(-1, 2)
        e = (b - a) * f32(0.5)
        m = a + e
        H = self.h + f32(r)
        g = m[:, None, :] - self.c[None, :, :]
        ae = np.abs(e)[:, None, :]
        crossed = (np.abs(g[..., 0]) <= H[None, :, 0] + ae[..., 0]) & (np.abs(g[..., 1]) <= H[None, :, 1] + ae[..., 1])
        cross = np.abs(g[..., 0] * e[:, None, 1] - g[..., 1] * e[:, None, 0])
        crossed &= cross <= H[None, :, 0] * ae[..., 1] + H[None, :, 1] * ae[..., 0]
        solid = (crossed & self.solid[None, :]).any(axis=1)
        bits = np.bitwise_or.reduce(np.where(crossed, self.gate_bit[None, :], 0), axis=1)
        return np.where(solid, 128, bits).astype(int)


def main():
    blocks, breached = [], set()
    gate_first = gate_count = 0
    goal = None
    for line in sys.stdin.read().splitlines():
        tok = line.split()
        if not tok:
            continue
        if tok[0] == "block":
            blocks.append(tuple(float(v) for v in tok[1:7]))
        elif tok[0] == "gates":
            gate_first, gate_count = int(tok[1]), int(tok[2])
        elif tok[0] == "breached":
            breached.add(int(tok[1]))
        elif tok[0] == "goal":
            goal = (float(tok[1]), float(tok[2]))

    geo = Blocks(blocks, gate_first, gate_count)
    corners = []
    for cx, cy, cz, hx, hy, hz in blocks:
        if cy - hy > 4.0:
            continue
        for j in range(4):
            x = f32(cx) + (f32(1) if j & 1 else f32(-1)) * (f32(hx) + f32(2.35))
            z = f32(cz) + (f32(1) if j >= 2 else f32(-1)) * (f32(hz) + f32(2.35))
            corners.append((x, z))
    corners = np.array(corners, dtype=f32)
    points = corners[geo.crossing_mask(corners, corners, 1.65) == 0]
    n = len(points)
    links = np.full((n, n), 0x80, dtype=int)
    for i in range(1, n):
        row = geo.crossing_mask(np.repeat(points[i:i + 1], i, axis=0), points[:i], 1.65)
        links[i, :i] = row
        links[:i, i] = row

    standing = 0x80
    for g in range(gate_count):
        if g not in breached:
            standing |= 1 << g
    seeds = geo.crossing_mask(points, np.repeat(np.array([goal], dtype=f32), n, axis=0), 1.65)
    graph = nx.Graph()
    graph.add_node("goal")
    for i in range(n):
        graph.add_node(i)
        if seeds[i] & standing == 0:
            graph.add_edge("goal", i, weight=math.dist(points[i], goal))
        for j in range(i):
            if links[i, j] & standing == 0:
                graph.add_edge(i, j, weight=math.dist(points[i], points[j]))
    cost = nx.single_source_dijkstra_path_length(graph, "goal")

    out = ["count %d" % n]
    for i, (x, z) in enumerate(points):
        c = cost.get(i)
        out.append("w %d %.9g %.9g %s" % (i, x, z, "inf" if c is None else "%.9g" % c))
    for i in range(n):
        out.append("links %d %s" % (i, " ".join(str(m) for m in links[i])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
