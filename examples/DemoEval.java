// Evaluates a saved model in Java through libqxmodel_jni: reads the file, loads the model
// from its bytes and prints the value and the accuracy estimate of every output at each
// point given, in the line format of the demo's C programs.
//
//   java -Djava.library.path=DIR -cp qxmodel.jar:. DemoEval MODEL_FILE X1,X2,... ...

import java.io.IOException;
import java.math.BigDecimal;
import java.math.MathContext;
import java.math.RoundingMode;
import java.nio.file.Files;
import java.nio.file.Paths;
import net.quorvel.qxmodel.QXApproxModel;
import net.quorvel.qxmodel.Version;

public final class DemoEval {
  private DemoEval() {}

  /** The number as C's "%.12e" prints it: the exact value rounded half to even. */
  static String sci(double v) {
    if (Double.isNaN(v)) return Double.doubleToRawLongBits(v) < 0 ? "-nan" : "nan";
    if (Double.isInfinite(v)) return v < 0 ? "-inf" : "inf";
    final boolean negative = v < 0 || (v == 0 && 1 / v < 0);
    StringBuilder digits = new StringBuilder();
    int exponent = 0;
    if (v == 0) {
      digits.append('0');
    } else {
      BigDecimal d = new BigDecimal(Math.abs(v)).round(new MathContext(13, RoundingMode.HALF_EVEN));
      digits.append(d.unscaledValue().toString());
      exponent = digits.length() - 1 - d.scale();
    }
    while (digits.length() < 13) digits.append('0');
    final int e = Math.abs(exponent);
    return (negative ? "-" : "") + digits.charAt(0) + "." + digits.substring(1, 13) + "e" + (exponent < 0 ? "-" : "+")
        + (e < 10 ? "0" : "") + e;
  }

  static String number(double v) {
    return sci(v) + String.format(" (0x%016x)", Double.doubleToRawLongBits(v));
  }

  static double[] parsePoint(String text, int size) {
    final String[] parts = text.split(",", -1);
    if (parts.length != size) return null;
    final double[] x = new double[size];
    try {
      for (int i = 0; i < size; ++i) x[i] = Double.parseDouble(parts[i]);
    } catch (NumberFormatException e) {
      return null;
    }
    return x;
  }

  public static void main(String[] args) throws IOException {
    if (args.length < 2) {
      System.err.println("usage: DemoEval MODEL_FILE X1,X2,... [X1,X2,... ...]");
      System.exit(2);
    }
    final byte[] data = Files.readAllBytes(Paths.get(args[0]));
    try (QXApproxModel model = new QXApproxModel(data)) {
      final boolean hasAE = model.hasAE();
      System.out.println("qxmodel " + Version.getVersionString() + " in Java: " + args[0] + ", " + model.inputSize()
          + " inputs, " + model.outputSize() + " outputs, "
          + (hasAE ? "with accuracy evaluation" : "without accuracy evaluation"));
      for (int i = 1; i < args.length; ++i) {
        final double[] x = parsePoint(args[i], model.inputSize());
        if (x == null) {
          System.err.println("not a point of " + model.inputSize() + " numbers: \"" + args[i] + "\"");
          System.exit(1);
        }
        final double[] f = model.calc(x);
        final double[] ae = hasAE ? model.calcAE(x) : null;
        for (int j = 0; j < f.length; ++j) {
          System.out.println("at (" + args[i] + "): f" + (j + 1) + " = " + number(f[j])
              + (ae != null ? ", accuracy estimate " + number(ae[j]) : ", no accuracy estimate"));
        }
      }
    } catch (RuntimeException e) {
      System.err.println("qxmodel failed: " + e.getMessage());
      System.exit(1);
    }
  }
}
