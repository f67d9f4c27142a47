# SciPy's side of the minimax comparison: minimax_peer.py FILE N D WORKERS prints the
# largest nearest-neighbour distance (cKDTree, k = 2) and the seconds of tree and query.
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

path, n, d, workers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = np.fromfile(path, dtype=np.float64).reshape(n, d)
t = time.perf_counter()
value = float(np.max(cKDTree(x).query(x, k=2, workers=workers)[0][:, 1]))
print("%.17g %.6f" % (value, time.perf_counter() - t))
