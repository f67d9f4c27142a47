package net.quorvel.qxmodel;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * An approximation model saved by anvil, loaded from its bytes and evaluated through
 * libqxmodel_jni. Several threads may evaluate one model at once; {@link #release} waits
 * for running evaluations, and a released model throws on every further use. Every
 * failure is a {@link RuntimeException}.
 *
 * <p>The model holds native memory. {@link #release} (or try-with-resources) frees it at
 * once; a model that is never released is freed once it has become unreachable and the
 * garbage collector has found it, which may be much later.
 */
public final class QXApproxModel implements AutoCloseable {
  /** Gradient rows per output: element [i][j] is d f_i / d x_j. */
  public static final int F_MAJOR = 0;
  /** Gradient rows per input: element [j][i] is d f_i / d x_j. */
  public static final int X_MAJOR = 1;

  static {
    System.loadLibrary("qxmodel_jni");
  }

  /** Frees the native models that were never released once they are unreachable. */
  private static final Cleaner CLEANER = Cleaner.create();

  /** The native models loaded and not yet freed, by release or by the cleaner. */
  private static final AtomicLong LIVE = new AtomicLong();

  /** The number of native models loaded and not yet freed (read by the binding's test). */
  static long liveNativeModels() {
    return LIVE.get();
  }

  /**
   * Frees one native handle, at most once: from release or from the cleaner. It holds no
   * reference to its model, so that the model can become unreachable.
   */
  private static final class NativeModel implements Runnable {
    private final long handle;
    private volatile int freed;

    NativeModel(long handle) {
      this.handle = handle;
    }

    @Override
    public void run() {
      if (crelease(handle) == 1) {
        freed = 1;
        LIVE.decrementAndGet();
      }
    }
  }

  /** The native model handle; 0 means no model. Read by the natives. */
  private long _cInstance;

  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();

  /** The handle's release, registered with the cleaner; null without a model. */
  private final NativeModel nativeModel;

  private final Cleaner.Cleanable cleanable;

  /** A model that holds nothing yet: every method but release throws. */
  public QXApproxModel() {
    nativeModel = null;
    cleanable = null;
  }

  /** Loads a model from the bytes anvil saved. */
  public QXApproxModel(byte[] data) {
    final long handle = cload(data);
    _cInstance = handle;
    if (handle != 0) {
      LIVE.incrementAndGet();
      nativeModel = new NativeModel(handle);
      cleanable = CLEANER.register(this, nativeModel);
    } else {
      nativeModel = null;
      cleanable = null;
    }
  }

  /** The outputs at x. */
  public double[] calc(double[] x) {
    lock.readLock().lock();
    try {
      return ccalc(x);
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** The accuracy evaluation at x, one value per output. */
  public double[] calcAE(double[] x) {
    lock.readLock().lock();
    try {
      return ccalcAE(x);
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** The gradient at x in the given order ({@link #F_MAJOR} or {@link #X_MAJOR}). */
  public double[][] calcGrad(double[] x, int order) {
    lock.readLock().lock();
    try {
      return ccalcGrad(x, order);
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** The gradient of the accuracy evaluation at x in the given order. */
  public double[][] calcGradAE(double[] x, int order) {
    lock.readLock().lock();
    try {
      return ccalcGradAE(x, order);
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** The model's information text (JSON). */
  public String description() {
    lock.readLock().lock();
    try {
      return cdescription();
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** Whether the model has accuracy evaluation. */
  public boolean hasAE() {
    lock.readLock().lock();
    try {
      return chasAE();
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  public int inputSize() {
    lock.readLock().lock();
    try {
      return cinputSize();
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  public int outputSize() {
    lock.readLock().lock();
    try {
      return coutputSize();
    } finally {
      lock.readLock().unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** Frees the native model: 1 when one was freed, 0 when there was none. */
  public int release() {
    lock.writeLock().lock();
    try {
      if (_cInstance == 0 || cleanable == null) return 0;
      _cInstance = 0;
      cleanable.clean();
      return nativeModel.freed;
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
