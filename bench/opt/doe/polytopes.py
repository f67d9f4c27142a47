"""The polytopes of the design benchmark, shared by the peers' runner and the measures:
each is a box and linear constraints A x <= b."""
import numpy as np


def polytope(name):
    if name == "triangle":
        return np.zeros(2), np.ones(2), np.array([[1.0, 1.0]]), np.array([1.0])
    if name == "box5":
        a = np.array([[1.0, 1.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, -1.0, 1.0]])
        return np.zeros(5), np.ones(5), a, np.array([1.5, 0.5])
    if name == "simplex10":
        return np.zeros(10), np.ones(10), np.ones((1, 10)), np.array([1.0])
    raise ValueError(name)


def feasible(points, a, b):
    return np.all(points @ a.T <= b + 1e-12, axis=1)
