import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import net.quorvel.qxmodel.QXApproxModel;
import net.quorvel.qxmodel.Version;

/**
 * The Java binding on the golden model files: values equal to the stored ones bit for bit,
 * gradients in both orders, accuracy estimates, sizes and the description, and every
 * failure a RuntimeException with its text. Usage: QXModelJniTest <model fixtures> <version>.
 */
public final class QXModelJniTest {
  private static int passed = 0;
  private static int failed = 0;

  private static void check(boolean condition, String what) {
    if (condition) {
      ++passed;
    } else {
      ++failed;
      System.err.println("check failed: " + what);
    }
  }

  private interface Action {
    void run();
  }

  /** The action throws a RuntimeException whose message starts with the expected text. */
  private static void throwsWith(String expected, Action action, String what) {
    try {
      action.run();
      check(false, what + ": nothing thrown");
    } catch (RuntimeException e) {
      final String m = e.getMessage();
      check(e.getClass() == RuntimeException.class && m != null && m.startsWith(expected),
          what + ": got " + e.getClass().getName() + " \"" + m + "\"");
    }
  }

  private static boolean same(double a, double b) {
    return Double.doubleToRawLongBits(a) == Double.doubleToRawLongBits(b);
  }

  /** Rows of the .values file: the inputs of a point, then its outputs. */
  private static List<double[]> values(Path file) throws Exception {
    final List<double[]> rows = new ArrayList<>();
    for (String line : Files.readAllLines(file)) {
      final String[] words = line.trim().split("\\s+");
      if (words.length == 0 || words[0].isEmpty()) continue;
      final double[] row = new double[words.length];
      for (int i = 0; i < words.length; ++i) row[i] = Double.parseDouble(words[i]);
      rows.add(row);
    }
    return rows;
  }

  private static void goldenModel(Path dir, String name, boolean hasAE) throws Exception {
    final byte[] bytes = Files.readAllBytes(dir.resolve(name));
    try (QXApproxModel model = new QXApproxModel(bytes)) {
      final int nx = model.inputSize();
      final int nf = model.outputSize();
      check(nx == 2, name + " input size");
      check(model.hasAE() == hasAE, name + " accuracy evaluation");
      check(model.description() != null, name + " description");
      for (double[] row : values(dir.resolve(name + ".values"))) {
        check(row.length == nx + nf, name + " row width");
        final double[] x = java.util.Arrays.copyOf(row, nx);
        final double[] f = model.calc(x);
        check(f.length == nf, name + " output count");
        for (int i = 0; i < nf; ++i) check(same(row[nx + i], f[i]), name + " value " + i);
        final double[][] byOutput = model.calcGrad(x, QXApproxModel.F_MAJOR);
        final double[][] byInput = model.calcGrad(x, QXApproxModel.X_MAJOR);
        check(byOutput.length == nf && byOutput[0].length == nx, name + " F-major shape");
        check(byInput.length == nx && byInput[0].length == nf, name + " X-major shape");
        for (int i = 0; i < nf; ++i) {
          for (int j = 0; j < nx; ++j) check(same(byOutput[i][j], byInput[j][i]), name + " gradient orders agree");
        }
        throwsWith("Invalid or unsupport gradient matrix order given!", () -> model.calcGrad(x, 2), "order 2");
        if (hasAE) {
          final double[] ae = model.calcAE(x);
          check(ae.length == nf, name + " estimate count");
          for (double a : ae) check(a >= 0, name + " estimates are not negative");
          final double[][] g0 = model.calcGradAE(x, 0);
          final double[][] g1 = model.calcGradAE(x, 1);
          check(g0.length == nf && g1.length == nx, name + " estimate gradient shapes");
          for (int i = 0; i < nf; ++i) {
            for (int j = 0; j < nx; ++j) check(same(g0[i][j], g1[j][i]), name + " estimate gradient orders agree");
          }
        } else {
          throwsWith("The model does not support accuracy evaluation.", () -> model.calcAE(x), name + " calcAE");
          throwsWith("The model does not support accuracy evaluation.", () -> model.calcGradAE(x, 0),
              name + " calcGradAE");
        }
      }
      throwsWith("Wrong input vector size!", () -> model.calc(new double[nx - 1]), "short input");
      throwsWith("Wrong input vector size!", () -> model.calcGrad(new double[nx + 1], 0), "long input");
      throwsWith("", () -> model.calc(null), "null input");
      throwsWith("", () -> model.calcGradAE(null, 1), "null input to a gradient");
      check(model.release() == 1, "release frees the model");
      check(model.release() == 0, "a second release finds nothing");
      throwsWith("The model has not been initialized yet!", () -> model.calc(new double[nx]), "released model");
    }
  }

  /** The binding's count of native models loaded and not yet freed (test access only). */
  private static long liveNativeModels() throws Exception {
    final java.lang.reflect.Method live = QXApproxModel.class.getDeclaredMethod("liveNativeModels");
    live.setAccessible(true);
    return (Long) live.invoke(null);
  }

  /**
   * Native memory goes with the model: at once by release or try-with-resources, and for
   * models that are dropped unreleased once the collector finds them unreachable.
   */
  private static void nativeModelsFreed(Path dir) throws Exception {
    final byte[] bytes = Files.readAllBytes(dir.resolve("gp-model.bin"));
    final long before = liveNativeModels();
    final QXApproxModel released = new QXApproxModel(bytes);
    check(liveNativeModels() == before + 1, "a loaded model is counted");
    check(released.release() == 1 && liveNativeModels() == before, "release frees at once");
    try (QXApproxModel closed = new QXApproxModel(bytes)) {
      check(closed.calc(new double[closed.inputSize()]).length == closed.outputSize(), "a model in try-with-resources");
    }
    check(liveNativeModels() == before, "try-with-resources frees at once");

    final int dropped = 300;
    for (int k = 0; k < dropped; ++k) {
      final QXApproxModel model = new QXApproxModel(bytes);
      model.calc(new double[model.inputSize()]);
    }
    // The collector and the cleaner run on their own: a bounded number of rounds.
    long live = liveNativeModels();
    for (int round = 0; round < 500 && live > before; ++round) {
      System.gc();
      Thread.sleep(5);
      live = liveNativeModels();
    }
    check(live == before, "dropped models freed: " + (live - before) + " of " + dropped + " still held");
  }

  /** A model whose model chunk has a damaged name holds no model: the load refuses it. */
  private static void damagedModelChunk(Path dir) throws Exception {
    final byte[] bytes = Files.readAllBytes(dir.resolve("gp-model.bin"));
    final byte[] name = "Approximation Data".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    int at = -1;
    for (int k = 0; at < 0 && k + name.length <= bytes.length; ++k) {
      boolean same = true;
      for (int i = 0; same && i < name.length; ++i) same = bytes[k + i] == name[i];
      if (same) at = k;
    }
    check(at >= 0, "the model chunk's name is found");
    if (at < 0) return;
    bytes[at + 6] = (byte) 'h';
    throwsWith("Failed to load model", () -> new QXApproxModel(bytes), "a renamed model chunk");
  }

  public static void main(String[] args) throws Exception {
    final Path dir = Paths.get(args[0]);
    goldenModel(dir, "gp-model.bin", true);
    goldenModel(dir, "gp-details-model.bin", false);
    goldenModel(dir, "constant-model.bin", true);
    nativeModelsFreed(dir);
    damagedModelChunk(dir);

    final QXApproxModel empty = new QXApproxModel();
    final double[] x = {0, 0};
    final String notLoaded = "The model has not been initialized yet!";
    throwsWith(notLoaded, () -> empty.calc(x), "calc");
    throwsWith(notLoaded, () -> empty.calcAE(x), "calcAE");
    throwsWith(notLoaded, () -> empty.calcGrad(x, 0), "calcGrad");
    throwsWith(notLoaded, () -> empty.calcGradAE(x, 1), "calcGradAE");
    throwsWith(notLoaded, () -> empty.description(), "description");
    throwsWith(notLoaded, () -> empty.hasAE(), "hasAE");
    throwsWith(notLoaded, () -> empty.inputSize(), "inputSize");
    throwsWith(notLoaded, () -> empty.outputSize(), "outputSize");
    check(empty.release() == 0, "releasing an empty model");

    throwsWith("Empty model data given!", () -> new QXApproxModel(new byte[0]), "empty bytes");
    throwsWith("", () -> new QXApproxModel(null), "null bytes");
    final byte[] junk = new byte[100];
    new java.util.Random(7).nextBytes(junk);
    throwsWith("Failed to load model", () -> new QXApproxModel(junk), "random bytes");

    check(args[1].equals(Version.getVersionString()), "version " + Version.getVersionString());

    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
