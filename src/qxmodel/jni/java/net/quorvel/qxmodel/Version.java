package net.quorvel.qxmodel;

/** The version of the native library. */
public final class Version {
  static {
    System.loadLibrary("qxmodel_jni");
  }

  private Version() {}

  /** The library's version text. */
  public static String getVersionString() {
    return cgetVersionString();
  }

  private static native String cgetVersionString();
}
