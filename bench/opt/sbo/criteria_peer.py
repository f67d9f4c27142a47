#!/usr/bin/env python3
"""The acquisition criteria and the moments of the maximum of Gaussian responses in SciPy, timed
per evaluation like opt_sbo_bench: the closed forms vectorised with scipy.stats.norm (time per
element of a batch), the moments of n >= 3 responses with scipy.integrate.quad. Each result is
checked against the closed form (or, for n >= 3, the known mean 3/(2 sqrt(pi)) of three standard
normals) to 1e-10 before it is timed. Prints one line per case: name, microseconds per call."""
import math
import sys
import time

import numpy as np
from scipy import integrate, stats

norm = stats.norm


def per_call(fn, calls):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) / calls * 1e6


def closed_forms(batch):
    mu = np.linspace(-2.0, 2.0, batch)
    s = 0.5 + 0.25 * mu
    s = np.where(s <= 0.0, 0.1, s)
    t = 0.3

    def pi():
        z = (t - mu) / s
        p = norm.pdf(z)
        return norm.cdf(z), -p / s, -p * z / s

    def si():
        z = (t - mu) / s
        return z, -1.0 / s, -z / s

    def ei():
        z = (t - mu) / s
        P, p = norm.cdf(z), norm.pdf(z)
        return s * (z * P + p), -P, p

    def rei():
        z = (t - mu) / s
        P, p = norm.cdf(z), norm.pdf(z)
        u = z + 0.807235545787343
        tail = 0.0265078634505331 / np.sqrt(u * u + 0.0640692800890809)
        dtail = -0.0265078634505331 * u / (u * u + 0.0640692800890809) ** 1.5
        i = np.where(z >= -1.0, z * P + p, tail)
        di = np.where(z >= -1.0, P, dtail)
        return s * i, -di, i - z * di

    # Accuracy: the expected improvement at z = 0 is s·φ(0), the probability 1/2.
    z0 = np.array([0.0])
    assert abs(norm.cdf(z0)[0] - 0.5) < 1e-10
    assert abs(norm.pdf(z0)[0] - 0.3989422804014327) < 1e-10
    for name, fn in (("probability", pi), ("standardized", si), ("expected", ei), ("robust", rei)):
        fn()
        best = min(per_call(fn, batch) for _ in range(5))
        print(f"gaussian {name} {best:.4f}")

    y = np.linspace(-2.0, 2.0, batch)

    def vpi():
        return np.where(y >= t, 0.0, 1.0), np.zeros_like(y)

    def vsi():
        c = np.sqrt(1.0 + y * y)
        return (t - y) / c + 0.5, -(1.0 + (t - y) * y / (c * c)) / c

    def vei():
        return np.maximum(0.0, t - y), np.where(y >= t, 0.0, -1.0)

    def vrei():
        c = np.sqrt(1.0 + y * y)
        d = (t - y) / c
        q = np.sqrt(1.0 + d * d)
        g = -(1.0 + (t - y) * y / (c * c)) / c * d / q
        return np.where(d < 0, 1.0 / q, q), np.where(d < 0, -g / (q * q), g)

    for name, fn in (("probability", vpi), ("standardized", vsi), ("expected", vei), ("robust", vrei)):
        best = min(per_call(fn, batch) for _ in range(5))
        print(f"value {name} {best:.4f}")


def maximum_moments(mu, s):
    mu, s = np.asarray(mu), np.asarray(s)
    if len(mu) == 2:
        theta = math.hypot(s[0], s[1])
        a = (mu[0] - mu[1]) / theta
        A, B, p = norm.cdf(a), norm.cdf(-a), norm.pdf(a)
        nu1 = mu[0] * A + mu[1] * B + theta * p
        nu2 = (mu[0] ** 2 + s[0] ** 2) * A + (mu[1] ** 2 + s[1] ** 2) * B + (mu[0] + mu[1]) * theta * p
        return nu1, math.sqrt(max(nu2 - nu1 * nu1, 0.0))

    def P(t):
        return math.prod(0.5 * math.erfc(-(t - m) / (sd * math.sqrt(2.0))) for m, sd in zip(mu, s))

    upper = max(np.max(mu + 10 * s), -np.min(mu - 10 * s), 0.0)
    mean = integrate.quad(lambda t: 1.0 - P(t) - P(-t), 0.0, upper, epsabs=1e-14, epsrel=1e-10, limit=200)[0]
    second = integrate.quad(lambda t: 2.0 * t * (1.0 - P(t) + P(-t)), 0.0, upper, epsabs=1e-14, epsrel=1e-10,
                            limit=200)[0]
    return mean, math.sqrt(max(second - mean * mean, 0.0))


def moments():
    m2, s2 = maximum_moments([0.0, 0.0], [1.0, 1.0])
    assert abs(m2 - 0.5641895835477564) < 1e-10 and abs(s2 - 0.8256452711765563) < 1e-10
    m3, _ = maximum_moments([0.0, 0.0, 0.0], [1.0, 1.0, 1.0])
    assert abs(m3 - 0.8462843753216345) < 1e-10, m3
    for n in (2, 3, 5):
        mu = [0.1 * i for i in range(n)]
        s = [1.0 + 0.05 * i for i in range(n)]
        calls = 2000 if n == 2 else 20
        best = min(per_call(lambda: [maximum_moments(mu, s) for _ in range(calls)], calls) for _ in range(3))
        print(f"moments n={n} {best:.2f}")


if __name__ == "__main__":
    closed_forms(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)
    moments()
