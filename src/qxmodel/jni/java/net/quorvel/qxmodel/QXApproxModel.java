package net.quorvel.qxmodel;

import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * An approximation model saved by anvil, loaded from its bytes and evaluated through
 * libqxmodel_jni. Several threads may evaluate one model at once; {@link #release} waits
 * for running evaluations, and a released model throws on every further use. Every
 * failure is a {@link RuntimeException}.
 */
public final class QXApproxModel implements AutoCloseable {
  /** Gradient rows per output: element [i][j] is d f_i / d x_j. */
  public static final int F_MAJOR = 0;
  /** Gradient rows per input: element [j][i] is d f_i / d x_j. */
  public static final int X_MAJOR = 1;

  static {
    System.loadLibrary("qxmodel_jni");
  }

  /** The native model handle; 0 means no model. Read by the natives. */
  private long _cInstance;

  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();

  /** A model that holds nothing yet: every method but release throws. */
  public QXApproxModel() {}

  /** Loads a model from the bytes anvil saved. */
  public QXApproxModel(byte[] data) {
    _cInstance = cload(data);
  }

  /** The outputs at x. */
  public double[] calc(double[] x) {
    lock.readLock().lock();
    try {
      return ccalc(x);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The accuracy evaluation at x, one value per output. */
  public double[] calcAE(double[] x) {
    lock.readLock().lock();
    try {
      return ccalcAE(x);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The gradient at x in the given order ({@link #F_MAJOR} or {@link #X_MAJOR}). */
  public double[][] calcGrad(double[] x, int order) {
    lock.readLock().lock();
    try {
      return ccalcGrad(x, order);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The gradient of the accuracy evaluation at x in the given order. */
  public double[][] calcGradAE(double[] x, int order) {
    lock.readLock().lock();
    try {
      return ccalcGradAE(x, order);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The model's information text (JSON). */
  public String description() {
    lock.readLock().lock();
    try {
      return cdescription();
    } finally {
      lock.readLock().unlock();
    }
  }

  /** Whether the model has accuracy evaluation. */
  public boolean hasAE() {
    lock.readLock().lock();
    try {
      return chasAE();
    } finally {
      lock.readLock().unlock();
    }
  }

  public int inputSize() {
    lock.readLock().lock();
    try {
      return cinputSize();
    } finally {
      lock.readLock().unlock();
    }
  }

  public int outputSize() {
    lock.readLock().lock();
    try {
      return coutputSize();
    } finally {
      lock.readLock().unlock();
    }
  }

  /** Frees the native model: 1 when one was freed, 0 when there was none. */
  public int release() {
    lock.writeLock().lock();
    try {
      final long handle = _cInstance;
      _cInstance = 0;
      return crelease(handle);
    } finally {
      lock.writeLock().unlock();
    }
  }

  @Override
  public void close() {
    release();
  }

  private static native long cload(byte[] data);

  private static native int crelease(long handle);

  private native double[] ccalc(double[] x);

  private native double[] ccalcAE(double[] x);

  private native double[][] ccalcGrad(double[] x, int order);

  private native double[][] ccalcGradAE(double[] x, int order);

  private native String cdescription();

  private native boolean chasAE();

  private native int cinputSize();

  private native int coutputSize();
}
