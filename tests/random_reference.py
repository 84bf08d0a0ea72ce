"""Pure-Python reference of the seeded random machinery, for exact checks.

Engines are xoroshiro128++ seeded by SplitMix64; uniforms round the 64-bit
output to the type's precision in integer arithmetic; fused steps are done
exactly in Fraction and rounded once; float32 logarithms, sines and cosines
come from the C library, as the compiled code calls them.
"""

import ctypes
import ctypes.util
import math
from fractions import Fraction

import numpy as np

M64 = 2**64 - 1
GAMMA = 0x9E3779B97F4A7C15
libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("logf", "sinf", "cosf"):
    getattr(libm, _name).restype = ctypes.c_float
    getattr(libm, _name).argtypes = [ctypes.c_float]


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class Engine:
    def __init__(self, x):
        self.s0 = mix((x + GAMMA) & M64)
        self.s1 = mix((self.s0 + GAMMA) & M64)

    def next(self):
        s0, s1 = self.s0, self.s1
        result = (rotl((s0 + s1) & M64, 17) + s0) & M64
        t = s1 ^ s0
        self.s0 = rotl(s0, 49) ^ t ^ ((t << 21) & M64)
        self.s1 = rotl(t, 28)
        return result


def rnd(q, f32):
    """The Fraction q rounded once to float32 (ties to even) or double."""
    if not f32 or q == 0:
        return np.float32(float(q)) if f32 else float(q)
    a = abs(q)
    e = a.numerator.bit_length() - a.denominator.bit_length() - 24
    while a / Fraction(2) ** e >= 2**24:
        e += 1
    while a / Fraction(2) ** e < 2**23:
        e -= 1
    v = float(round(a / Fraction(2) ** e) * Fraction(2) ** e)  # round(): ties to even
    return np.float32(v if q > 0 else -v)


def Q(v):
    return Fraction(float(v))


def uniform01(engine, f32):
    u = rnd(Fraction(engine.next(), 2**64), f32)
    return u if u < 1 else rnd(1 - Fraction(1, 2 ** (24 if f32 else 53)), f32)


class Normal:
    def __init__(self, f32, mean, sd):
        self.f32, self.mean, self.sd, self.cached = f32, mean, sd, None

    def draw(self, e):
        f32, F = self.f32, (np.float32 if self.f32 else float)
        if self.cached is None:
            while True:
                x = F(2) * uniform01(e, f32) - F(1)
                y = F(2) * uniform01(e, f32) - F(1)
                r2 = rnd(Q(y) * Q(y) + Q(x * x), f32)
                if r2 <= 1 and r2 != 0:
                    break
            log = F(libm.logf(float(r2))) if f32 else math.log(r2)
            m = np.sqrt(F(-2) * log / r2) if f32 else math.sqrt(-2 * log / r2)
            self.cached, value = F(x * m), F(y * m)
        else:
            value, self.cached = self.cached, None
        return rnd(Q(value) * Q(self.sd) + Q(self.mean), f32)


def noisy(wave, f32, n_points, base, n_elements):
    """(times, values) of each element of a noisy_sin/noisy_cos call."""
    F = np.float32 if f32 else float
    g = getattr(libm, wave + "f") if f32 else getattr(math, wave)
    two_pi, sd = (np.float32(6.2831855), np.float32(0.1)) if f32 else (6.283185307179586, 0.1)
    out = []
    for i in range(n_elements):
        e = Engine((base + i) & M64)
        times = [uniform01(e, f32) for _ in range(n_points)]
        normal = Normal(f32, F(0), sd)
        noise = [normal.draw(e) for _ in range(n_points)]
        times.sort()
        times[0] = F(0)
        values = [F(F(g(F(t * two_pi))) + z) for t, z in zip(times, noise)]
        values[-1] = F(0)
        out.append((times, values))
    return out


def poisson_small(f32, mean, lo, hi, base, n_elements):
    """Point clouds of a sample_poisson call whose mean is below 12."""
    F = np.float32 if f32 else float
    width = [F(F(h) - F(l)) for l, h in zip(lo, hi)]
    out = []
    for i in range(n_elements):
        e = Engine((base + i) & M64)
        threshold, prod, count = math.exp(-float(mean)), 1.0, 0
        while True:
            prod *= uniform01(e, False)
            count += 1
            if not prod > threshold:
                break
        count -= 1
        pts = [[rnd(Q(w) * Q(uniform01(e, f32)) + Q(F(l)), f32) for w, l in zip(width, lo)]
               for _ in range(count)]
        out.append(np.array(pts, dtype=np.float32 if f32 else np.float64).reshape(count, len(lo)))
    return out
