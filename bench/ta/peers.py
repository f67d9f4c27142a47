"""SciPy beside ta_compare on the files that `ta_compare prepare` writes (raw doubles, first
axis fastest for the grids, points in rows):
  peers.py <dir> spline2 <reps>   RectBivariateSpline(kx=ky=3, s=0) on the 50 x 50 grid,
                                  evaluated with ev at the 10^5 points
  peers.py <dir> spline3 <reps>   ndimage.map_coordinates(order=3) on the prefiltered 30^3
                                  grid (spline_filter once, prefilter=False)
Prints the median milliseconds of one pass over the points (compute_ms=...), the build of
the spline excluded, and the sum of the values."""
import sys
import time

import numpy as np


def main():
    work, name, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sizes = {"spline2": (50, 50), "spline3": (30, 30, 30)}[name]
    d = len(sizes)
    grid = np.fromfile("%s/%s.grid.f64" % (work, name)).reshape(sizes[::-1]).T  # index [i0, i1, ...]
    x = np.fromfile("%s/%s.x.f64" % (work, name)).reshape(-1, d)
    times = []
    if d == 2:
        from scipy.interpolate import RectBivariateSpline
        nodes = [np.linspace(0.0, 1.0, n) for n in sizes]
        s = RectBivariateSpline(nodes[0], nodes[1], grid, kx=3, ky=3, s=0)
        for _ in range(reps):
            start = time.perf_counter()
            v = s.ev(x[:, 0], x[:, 1])
            times.append(time.perf_counter() - start)
    else:
        from scipy import ndimage
        coefficients = ndimage.spline_filter(grid, order=3)
        coords = (x * (np.array(sizes) - 1)).T
        for _ in range(reps):
            start = time.perf_counter()
            v = ndimage.map_coordinates(coefficients, coords, order=3, prefilter=False)
            times.append(time.perf_counter() - start)
    times.sort()
    print("compute_ms=%.3f sum=%.17g" % (1e3 * times[len(times) // 2], float(v.sum())))


if __name__ == "__main__":
    main()
