#!/usr/bin/env bash
# Export of a GP model as source code beside the library's own evaluation and
# scikit-learn's GaussianProcessRegressor: a GP trained on 1000 Latin-hypercube points of
# Borehole (d = 8); the export time and text size of the Octave, C99 source and C# formats;
# the exported C99 source compiled with gcc -O2 (-fopenmp for its batch function) on 10^5
# uniform random points: single-point calls on one thread and the batch function (values
# and gradients) on one and on all threads, beside QXApproxModelCalcF and
# QXApproxModelBatchCalc ("F" and "dF/dX") and beside scikit-learn's predict of a regressor
# fitted on the same sample; the largest differences of the exported values and
# gradients from the library's; and both values against the exported model evaluated in
# long double, with the condition of its weighted sum.
#   scripts/bench-export.sh [build-dir] [repetitions]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) is installed here, for this benchmark only.
#
# scikit-learn's settings (those of scripts/bench-gp-peers.sh, without optimizer restarts:
# the predict time does not depend on them): inputs scaled to [0, 1] by the training box,
# kernel ConstantKernel(1.0) * RBF(length_scale = ones(8), bounds 1e-3..1e3),
# normalize_y=True, alpha=1e-10. Its predict runs with OMP_NUM_THREADS and
# OPENBLAS_NUM_THREADS set to 1, then to the number of processors, on the system's OpenBLAS
# (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-export export_compare "$build" export sklearn python3-sklearn
all=$(nproc)
"$bench" "$work" "$reps" > "$work/results.jsonl"
cp bench/export/export_driver.c "$work/"
(cd "$work" && gcc -std=c99 -O2 -o point export_driver.c model.c -lm &&
  gcc -std=c99 -O2 -fopenmp -o batch export_driver.c model.c -lm)
"$work/point" "$work" point "$reps" >> "$work/results.jsonl"
"$py" - "$work" point <<'PYEOF' >> "$work/results.jsonl"
import json, sys
import numpy as np
work, call = sys.argv[1], sys.argv[2]
f = np.fromfile(work + "/library_f.f64")
e = np.fromfile(work + "/exported_f.f64")
r = np.abs(e - f) / np.abs(f)
print(json.dumps({"what": "difference", "call": call, "max_relative": float(r.max()),
                  "median_relative": float(np.median(r))}))
PYEOF
# The model that the exported source carries (its constants as printed: every double
# round-trips) evaluated in long double at the first 20000 test points: how far the
# library's and the exported values are from it, and the condition of the weighted sum
# (sum |a_k c_k| times the output deviation over |f|), whose product with 2^-53 bounds
# what any double evaluation of that sum can promise.
"$py" - "$work" 20000 <<'PYEOF' >> "$work/results.jsonl"
import json, re, sys
import numpy as np
work, count = sys.argv[1], int(sys.argv[2])
src = open(work + "/model.c").read()
number = r"[-+]?[0-9.]+(?:e[-+]?[0-9]+)?"
def array(name):
    body = re.search(r"const double \w*" + name + r"\[[^=;]*=\s*\{(.*?)\};", src, re.S).group(1)
    return np.array([np.longdouble(v) for v in re.findall(number, body.replace("{", " ").replace("}", " "))])
points, alpha = array("trainPoints").reshape(-1, 8), array("posteriorAlpha")
weights = array("variance")[:8]
affine = re.findall(r"Y\[\d \* incY\] = \((" + number + r") \+ X\[\d \* incX\]\) \* (" + number + r");", src)
shift = np.array([np.longdouble(a) for a, _ in affine])
scale = np.array([np.longdouble(b) for _, b in affine])
mean, deviation = (np.longdouble(v) for v in
                   re.search(r"Y\[0 \* incY\] = (" + number + r")\+(" + number + r")\*X\[0 \* incX\]", src).groups())
x = np.fromfile(work + "/borehole_test_x.f64").reshape(-1, 8)[:count].astype(np.longdouble)
exact = np.empty(count, dtype=np.longdouble)
condition = np.empty(count)
for b in range(0, count, 500):
    delta = ((shift + x[b:b + 500]) * scale)[:, None, :] - points[None, :, :]
    terms = np.exp(-(delta * delta * weights).sum(axis=2)) * alpha
    exact[b:b + 500] = mean + deviation * terms.sum(axis=1)
    condition[b:b + 500] = (np.abs(terms).sum(axis=1) * deviation / np.abs(exact[b:b + 500])).astype(np.float64)
for call, name in (("library", "library_f.f64"), ("exported", "exported_f.f64")):
    v = np.fromfile(work + "/" + name)[:count].astype(np.longdouble)
    r = np.abs((v - exact) / exact).astype(np.float64)
    print(json.dumps({"what": "long double", "call": call, "max_relative": float(r.max()),
                      "median_relative": float(np.median(r))}))
print(json.dumps({"what": "condition", "max": float(condition.max()), "median": float(np.median(condition))}))
PYEOF
for threads in 1 "$all"; do
  OMP_NUM_THREADS=$threads "$work/batch" "$work" batch "$reps" | sed "s/}\$/, \"threads\": $threads}/" >> "$work/results.jsonl"
done
"$py" - "$work" <<'PYEOF' >> "$work/results.jsonl"
import json, sys
import numpy as np
work = sys.argv[1]
g = np.fromfile(work + "/library_dfdx.f64")
e = np.fromfile(work + "/exported_dfdx.f64")
print(json.dumps({"what": "difference", "call": "batch gradients",
                  "max_relative_to_largest": float(np.abs(e - g).max() / np.abs(g).max())}))
PYEOF
cat > "$work/peer.py" <<'PYEOF'
import json, pickle, sys, time, warnings
import numpy as np
warnings.filterwarnings("ignore")
work, mode = sys.argv[1], sys.argv[2]
lower = np.array([0.05, 100, 63070, 990, 63.1, 700, 1120, 9855])
upper = np.array([0.15, 50000, 115600, 1110, 116, 820, 1680, 12045])
if mode == "fit":
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel
    x = (np.fromfile(work + "/borehole_1000_x.f64").reshape(-1, 8) - lower) / (upper - lower)
    y = np.fromfile(work + "/borehole_1000_y.f64")
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(8), (1e-3, 1e3))
    gp = GaussianProcessRegressor(kernel=kernel, alpha=1e-10, normalize_y=True, random_state=0).fit(x, y)
    pickle.dump(gp, open(work + "/peer.pkl", "wb"))
    sys.exit(0)
gp = pickle.load(open(work + "/peer.pkl", "rb"))
t = (np.fromfile(work + "/borehole_test_x.f64").reshape(-1, 8) - lower) / (upper - lower)
if mode == "once":
    gp.predict(t)
    sys.exit(0)
times = []
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    gp.predict(t)
    times.append(time.perf_counter() - start)
print(json.dumps({"what": "scikit-learn", "call": "predict", "threads": int(sys.argv[4]),
                  "seconds": sorted(times)[len(times) // 2]}))
PYEOF
"$py" "$work/peer.py" "$work" fit
for threads in 1 "$all"; do
  peer_at "$threads"
  "${peer_cmd[@]}" "$py" "$work/peer.py" "$work" predict "$reps" "$threads" \
    >> "$work/results.jsonl"
done
"$py" - "$work/results.jsonl" "$all" <<'PYEOF'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
all_threads = int(sys.argv[2])
def get(what, call=None, threads=None, key="seconds"):
    for r in rows:
        if r["what"] == what and (call is None or r.get("call") == call) and \
           (threads is None or r.get("threads") == threads):
            return r[key]
    return float("nan")
print("training: %.2f s" % get("training"))
print("\n| format | export seconds | text bytes |\n|---|---|---|")
names = {0: "Octave (0)", 4: "C99 source (4)", 6: "C# (6)"}
for r in rows:
    if r["what"] == "export":
        print("| %s | %.4f | %d |" % (names[r["format"]], r["seconds"], r["bytes"]))
print("\n10^5 points, seconds (median):\n")
print("| case | threads | exported code | library | scikit-learn predict | exported / library | scikit-learn / exported |")
print("|---|---|---|---|---|---|---|")
point, lib = get("exported", "point"), get("library", "QXApproxModelCalcF", 1)
print("| single-point calls (values) | 1 | %.3f | %.3f (CalcF) | | %.2f | |" % (point, lib, point / lib))
for t in (1, all_threads):
    b = get("exported", "batch", t)
    f, g = get("library", "QXApproxModelBatchCalc F", t), get("library", "QXApproxModelBatchCalc dF/dX", t)
    s = get("scikit-learn", "predict", t)
    print("| batch (exported: values and gradients) | %d | %.3f | %.3f (F), %.3f (dF/dX) | %.3f | %.2f (vs F + dF/dX) | %.2f |"
          % (t, b, f, g, s, b / (f + g), s / b))
print("\nlargest relative difference of the exported values from the library's: %.3g (median %.3g)"
      % (get("difference", "point", key="max_relative"), get("difference", "point", key="median_relative")))
print("largest difference of the exported gradients, relative to the largest gradient: %.3g"
      % get("difference", "batch gradients", key="max_relative_to_largest"))
print("against the same model in long double (20000 points): library %.3g (median %.3g), exported %.3g (median %.3g);"
      % (get("long double", "library", key="max_relative"), get("long double", "library", key="median_relative"),
         get("long double", "exported", key="max_relative"), get("long double", "exported", key="median_relative")))
print("condition of the weighted sum: largest %.3g (median %.3g), times 2^-53: %.3g"
      % (get("condition", key="max"), get("condition", key="median"), get("condition", key="max") * 2.0**-53))
PYEOF
