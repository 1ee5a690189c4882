package pf.javahalf;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Records the static calls the native side makes (method, arguments, thread) and holds the values
 * scripted for them. One line per call: "Class.method" then each argument, then "@thread" with a
 * "/daemon" suffix for daemon threads, separated by tabs.
 */
public final class Journal {
  private static final List<String> entries = new ArrayList<>();
  private static final Map<String, Object> scripted = new HashMap<>();

  private Journal() {}

  public static void record(String method, Object... args) {
    StringBuilder sb = new StringBuilder(method);
    for (Object a : args) sb.append('\t').append(describe(a));
    Thread t = Thread.currentThread();
    sb.append("\t@").append(t.getName());
    if (t.isDaemon()) sb.append("/daemon");
    synchronized (Journal.class) {
      entries.add(sb.toString());
    }
  }

  private static String describe(Object a) {
    if (a == null) return "null";
    if (a instanceof byte[]) {
      byte[] b = (byte[]) a;
      long sum = 0;
      for (byte x : b) sum += x & 0xff;
      return "bytes[" + b.length + "] sum=" + sum;
    }
    if (a instanceof String) return ((String) a).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n");
    return String.valueOf(a);
  }

  /** Every line recorded since the last drain, joined by newlines; forgets them. */
  public static synchronized String drain() {
    String out = String.join("\n", entries);
    entries.clear();
    return out;
  }

  public static synchronized int count() {
    return entries.size();
  }

  public static synchronized void clear() {
    entries.clear();
    scripted.clear();
  }

  public static synchronized void scriptInt(String method, int v) {
    scripted.put(method, v);
  }

  public static synchronized void scriptBool(String method, boolean v) {
    scripted.put(method, v);
  }

  public static synchronized void scriptText(String method, String v) {
    scripted.put(method, v);
  }

  /** Makes the method throw a RuntimeException with this message. */
  public static synchronized void scriptThrow(String method, String message) {
    scripted.put(method, new RuntimeException(message));
  }

  private static synchronized Object scriptedFor(String method) {
    Object v = scripted.get(method);
    if (v instanceof RuntimeException) throw (RuntimeException) v;
    return v;
  }

  public static int intFor(String method, int def) {
    Object v = scriptedFor(method);
    return v instanceof Integer ? (Integer) v : def;
  }

  public static boolean boolFor(String method, boolean def) {
    Object v = scriptedFor(method);
    return v instanceof Boolean ? (Boolean) v : def;
  }

  public static String textFor(String method, String def) {
    Object v = scriptedFor(method);
    return v instanceof String ? (String) v : def;
  }

  public static void voidFor(String method) {
    scriptedFor(method);
  }

  // --- helpers for the JNI tests ---
  public static String echo(String s) {
    record("Journal.echo", s);
    return s;
  }

  public static int utf16Length(String s) {
    return s == null ? -1 : s.length();
  }

  public static int codePoints(String s) {
    return s == null ? -1 : s.codePointCount(0, s.length());
  }

  public static void fail(String message) {
    throw new IllegalStateException(message);
  }

  /** Live threads whose name starts with the prefix (to see native threads detach). */
  public static int threadsNamed(String prefix) {
    int n = 0;
    for (Thread t : Thread.getAllStackTraces().keySet()) if (t.getName().startsWith(prefix)) n++;
    return n;
  }
}
