package pf.javahalf;

/** A native the JNI tests register themselves, called from Java threads. */
public final class SelfTest {
  private SelfTest() {}

  public static native int ping(int v);

  public static int pingHere(int v) {
    return ping(v);
  }

  /** Calls ping from a new (non-daemon) Java thread and waits for it. */
  public static int pingFromThread(int v) throws InterruptedException {
    final int[] out = {0};
    Thread t = new Thread(() -> out[0] = ping(v), "selftest-java");
    t.start();
    t.join();
    return out[0];
  }
}
