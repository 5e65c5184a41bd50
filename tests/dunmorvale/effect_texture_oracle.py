#!/usr/bin/env python3
"""The nine 96 x 96 RGBA8 effect texture layers, worked out with numpy in single precision
from their closed forms; writes the raw bytes (layer by layer, row-major) to stdout."""
import sys

import numpy as np

f = np.float32


def smooth(u):
    return u * u * (f(3) - f(2) * u)


def clamp01(v):
    return np.clip(v, f(0), f(1)).astype(np.float32)


def hashed(v):
    v = v.astype(np.uint32)
    v = v ^ (v >> np.uint32(16))
    v = (v.astype(np.uint64) * np.uint64(0x85EBCA77) & np.uint64(0xFFFFFFFF)).astype(np.uint32)
    v = v ^ (v >> np.uint32(13))
    return v.astype(np.float32) * f(2.0 ** -32)


def noise(x, y):
    tx, ty = np.trunc(x), np.trunc(y)
    ix, iy = tx.astype(np.int64), ty.astype(np.int64)
    sx, sy = smooth(clamp01(x - tx)), smooth(clamp01(y - ty))
    mask = 0xFFFFFFFF
    n = (ix * 0x5F356495 - iy * 0x1CC94147) & mask
    c00 = hashed(n)
    c10 = hashed((n + 0x5F356495) & mask)
    c01 = hashed((n - 0x1CC94147) & mask)
    c11 = hashed((n + 0x426C234E) & mask)
    return (c10 * sx + c00 * (f(1) - sx)) * (f(1) - sy) + (c11 * sx + c01 * (f(1) - sx)) * sy


def layers():
    j, k = np.meshgrid(np.arange(96), np.arange(96), indexing="ij")
    K, J = (2 * k).astype(np.float32), (2 * j).astype(np.float32)
    x = K / f(96) - f(0.9895833)
    y = J / f(96) - f(0.9895833)
    r = np.sqrt(x * x + y * y)
    ax, ay = np.abs(x), np.abs(y)
    h = noise(K * f(0.03125) + f(3.03125), J * f(0.03125) + f(4.03125))
    l = noise(K * f(0.13541667) + f(10.135417), J * f(0.13541667) + f(4.135417))
    m = noise(K * f(0.33333334) + f(15.333334), J * f(0.33333334) + f(7.333334))
    s = clamp01((r - f(0.3)) * f(1.6666667))
    A = (f(0.42) - f(0.28) * s) * s * s * (m - f(0.5)) + f(0.45) * (h - f(0.5)) + r + f(0.21) * (l - f(0.5))
    w = clamp01((r - f(0.77)) * f(4.3478255))
    B = clamp01((A - f(0.22)) * f(1.5151516))
    g0 = f(0.38) * h + f(0.43) + f(0.19) * l
    a0 = (f(1) - smooth(w)) * (f(1) - smooth(B))
    one = np.ones_like(x)
    out = []
    a = (f(1) - ax) * f(0.83) * clamp01(f(1) - f(21) * ay) + clamp01(f(1.8) - f(4) * r) + (f(1) - ay) * f(0.45) * clamp01(
        f(1) - f(25) * ax)
    out.append((one, a))
    out.append((g0, a0))
    G = np.where(J * f(0.005) - f(1.4645833) + K / f(96) > 0, g0, f(0.1634) * h + f(0.1849) + f(0.0817) * l)
    q = clamp01((f(0.11) * l + np.maximum(f(0.29) * ay + f(1.5) * ax, np.abs(K * f(0.0045833336) - f(1.425) + J / f(96))) -
                 f(0.63)) * f(16.666666))
    out.append((G, f(1) - smooth(q)))
    G = clamp01(J * f(0.0034375) + f(0.28343752) + f(2) * clamp01(
        f(1) - f(7) * (np.abs(K / f(96) - f(0.7495833)) + np.abs(J / f(96) - f(0.6195833)))))
    q = clamp01((J * f(0.0017708334) - f(0.16822916) + r + f(0.06) * l - f(0.52)) * f(5.5555553))
    out.append((G, f(1) - smooth(q)))
    out.append((clamp01(f(1.18) - A + f(0.32) * l), clamp01(f(1.55) - A) * a0))
    q = clamp01((np.abs(f(0.025) * l + r - f(0.78)) - f(0.01)) * f(12.499999))
    out.append((g0, f(1) - smooth(q)))
    out.append((one, (f(1) - ay) * (f(1) - ay)))
    out.append((f(0.21) * l + f(0.08), (f(0.28) * m + f(0.72)) * a0))
    q = clamp01((ay - f(0.06)) * f(6.25))
    out.append((one, f(1) - smooth(q) + f(0.4) * (f(1) - ay) - f(0.4) * (ay - y * y)))
    data = bytearray()
    for n, (G, a) in enumerate(out):
        px = np.zeros((96, 96, 4), dtype=np.uint8)
        grey = np.trunc(f(255) * G).astype(np.int64)
        px[..., 0] = px[..., 1] = px[..., 2] = grey
        px[..., 3] = np.trunc(f(255) * clamp01(a)).astype(np.int64)
        if n == 6:
            d = clamp01((ay - f(0.035)) * f(3.9215686))
            e = f(1) - smooth(d)
            px[..., 0] = 255
            px[..., 1] = np.trunc(f(255) - f(181) * smooth(d)).astype(np.int64)
            px[..., 2] = np.trunc(f(7) + f(248) * e * e).astype(np.int64)
        data += px.tobytes()
    return bytes(data)


if __name__ == "__main__":
    sys.stdout.buffer.write(layers())
