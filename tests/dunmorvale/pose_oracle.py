#!/usr/bin/env python3
"""Independent numpy evaluation of the pose curves over a fixed table of inputs.

Prints one line per case: the function name, its inputs and the expected outputs, all as
decimal numbers separated by spaces. The C++ test evaluates the same inputs with the game's
functions and compares within a tolerance.
"""
import numpy as np

f32 = np.float32


def S(a, b, t):
    u = np.clip((t - a) / (b - a), 0.0, 1.0)
    return u * u * (3.0 - 2.0 * u)


def sat(x):
    u = np.clip(x, 0.0, 1.0)
    return u * u * (3.0 - 2.0 * u)


def window(a, b, c, d, t):
    return (1.0 - S(c, d, t)) * S(a, b, t)


def swing_sweep(x, side):
    w = 0.52 * S(0.191, 0.338, x) + 0.48 * S(0.066, 0.179, x)
    return w if side == 0 else 1.0 - w


def hit_flinch(n, strength, level):
    if n >= 21:
        return 0.0
    s = n / 60.0 / (1.0 - 0.08 * level)
    jolt = (1.0 - S(0.05, 0.19, s)) * S(0.0, 0.044, s)
    rebound = 0.23 * (1.0 - S(0.21, 0.34, s)) * S(0.115, 0.21, s)
    return strength * (jolt - rebound)


def dash_crouch(t):
    return window(0.0, 8.0, 15.0, 25.0, t)


def landing_dip(a, strength, thrust, air):
    u1 = np.clip((0.38 - a) / 0.092, 0.0, 1.0)
    u2 = np.clip((0.288 - a) / 0.273, 0.0, 1.0)
    e = (1.0 - u2 * u2 * (3 - 2 * u2)) * (u1 * u1 * (3 - 2 * u1))
    r = np.sin(np.pi * np.clip((0.15 - a) / 0.15, 0.0, 1.0))
    j = 0.44 * np.sin(np.pi * np.clip((0.55 - thrust) / 0.26, 0.0, 1.0)) * (1.0 - air)
    return (e - 0.085 * r) * strength + j


def boss_weights(windup, total, recoil, charge, kind, phase, hit_age, impact):
    out = [0.0, 0.0, 0.0, 0.0]
    if windup > 0:
        b = windup / max(total, 0.01)
        rel = S(0.16, 0.0, b)
        out[1] = rel
        out[0] = (1.0 - rel) * S(1.0, 0.39, b)
    elif recoil > 0 or charge > 0:
        if charge > 0:
            d = 0.74 * charge
        else:
            L = 0.44 if kind == 0 else 0.48 if kind == 2 else 1.56 if phase == 7 else 0.85 if phase == 8 else 0.47
            d = 1.0 - np.clip(recoil / L, 0.0, 1.0)
        out[1] = 1.0 - S(0.1, 0.82, d)
        out[2] = window(0.16, 0.46, 0.46, 1.0, d)
    if hit_age is not None:
        out[3] = (1.0 - S(1.0, 9.0, hit_age)) * impact
    return out


def follow(fast, slow, target, lo, hi, rate):
    fast = fast + (1.0 - np.exp(-rate / 60.0)) * (target - fast)
    u = np.clip((fast - lo) / (hi - lo), 0.0, 1.0)
    s = 3 * u * u - 2 * u * u * u
    d = s - slow
    slow = slow + (1.0 - np.exp(-1.35 * rate / 60.0)) * d
    return fast, slow, d


def gait(time, period, leg):
    # The cycle position in single precision, as the game computes it, so that the step
    # index and the side agree at the same floor.
    p = f32((leg * 37) % 101) * f32(f32(1.0) / f32(101.0)) + f32(f32(time) / f32(period))
    n = int(np.floor(p))
    f = float(p - f32(n))
    step = (n + leg) & 3
    side = 2 * (((n >> 2) + leg + (n >> 1)) & 1) - 1
    w = [window(0.035, 0.21, 0.36, 0.72, f), window(0.12, 0.38, 0.54, 0.84, f),
         window(0.32, 0.53, 0.65, 0.97, f), window(0.49, 0.57, 0.58, 0.71, f)]
    return [step, side] + w


def ik(root, target, upper, lower, swing):
    root = np.array(root, dtype=float)
    target = np.array(target, dtype=float)
    d = target - root
    L = max(np.linalg.norm(d), 0.01)
    n = d / L
    ref = np.array([0.0, 0.0, 1.0]) if abs(n[1]) > 0.999 else np.array([0.0, 1.0, 0.0])
    p = ref - n * np.dot(n, ref)
    pl = np.linalg.norm(p)
    p = p / pl if pl > 0 else np.zeros(3)
    a = (L * L + upper * upper - lower * lower) * 0.5 / L
    h = np.sqrt(max(upper * upper - a * a, 0.0))
    return root + a * n + h * (np.sin(swing) * np.cross(n, p) + np.cos(swing) * p)


def dash_env(tc, frame_class, turn):
    e = 40.0 if frame_class == 2 else 48.0
    return (1.0 - sat((tc - e) / 10.0)) * sat((tc - 32.0) / 9.0) * turn


def lunge_env(t):
    return sat(t / 3.0) * (1.0 - sat((t - 7.0) / 7.0))


def emit(name, args, results):
    print(name, " ".join(repr(float(a)) for a in args), "|", " ".join(repr(float(r)) for r in results))


def main():
    for i in range(41):
        x = -0.05 + i * 0.021
        for side in (0, 1):
            emit("swing_sweep_curve", [x, side], [swing_sweep(x, side)])
    for n in range(0, 24):
        for strength, level in ((1.0, 0), (0.7, 2), (1.3, 3)):
            emit("hit_flinch_curve", [n, strength, level], [hit_flinch(n, strength, level)])
    for t in range(0, 40):
        emit("dash_crouch_curve", [t], [dash_crouch(float(t))])
    for i in range(20):
        a = 0.4 - i * 0.021
        thrust = 0.25 + 0.017 * i
        air = 0.05 * (i % 4)
        emit("landing_dip_curve", [a, 0.8, thrust, air], [landing_dip(a, 0.8, thrust, air)])
    cases = [
        (1.2, 1.5, 0.0, 0.0, 0, 0, None, 0.0),
        (0.2, 1.5, 0.0, 0.0, 0, 0, 3, 0.9),
        (0.05, 1.0, 0.0, 0.0, 4, 1, None, 0.0),
        (0.0, 0.0, 0.3, 0.0, 0, 0, 5, 0.6),
        (0.0, 0.0, 0.2, 0.0, 2, 0, None, 0.0),
        (0.0, 0.0, 0.9, 0.0, 4, 7, None, 0.0),
        (0.0, 0.0, 0.5, 0.0, 4, 8, None, 0.0),
        (0.0, 0.0, 0.3, 0.0, 3, 1, 8, 1.0),
        (0.0, 0.0, 0.0, 0.6, 0, 9, None, 0.0),
        (0.0, 0.0, 0.0, 0.0, 0, 0, 2, 0.5),
    ]
    for c in cases:
        hit = -1 if c[6] is None else c[6]
        emit("boss_pose_weights", list(c[:6]) + [hit, c[7]], boss_weights(*c))
    fast, slow = 0.0, 0.0
    for i in range(30):
        target = 3.0 + i * 0.5
        fast, slow, d = follow(fast, slow, target, 7.1, 12.6, 9.0)
        emit("follow_smooth", [i, target], [fast, slow, d])
    for leg in range(0, 7):
        for k in range(12):
            time = 0.013 + k * 0.377
            period = 1.71 if leg % 2 == 0 else 2.58
            emit("gait_leg_phase", [time, period, leg], gait(time, period, leg))
    ik_cases = [
        ((0, 0, 0), (1.0, -2.0, 0.5), 2.0, 2.5, 0.3),
        ((1, 2, 3), (1.5, -1.0, 4.0), 17.0, 20.0, 0.0),
        ((0, 10, 0), (0, 5, 3), 3.0, 3.28, 1.2),
        ((0, 0, 0), (0, 0, 0), 2.0, 2.0, 0.0),
        ((0, 0, 0), (0, 4, 0), 2.0, 3.0, 0.5),
        ((0, 0, 0), (30, 0, 0), 2.0, 3.0, -0.7),
    ]
    for root, target, up, lo, sw in ik_cases:
        emit("ik_joint_point", list(root) + list(target) + [up, lo, sw], ik(root, target, up, lo, sw))
    for tc in range(28, 62, 2):
        for fc in (0, 2):
            emit("dash_envelope", [tc, fc, 0.9], [dash_env(float(tc), fc, 0.9)])
    for t in range(0, 18):
        emit("lunge_envelope", [t], [lunge_env(float(t))])


if __name__ == "__main__":
    main()
