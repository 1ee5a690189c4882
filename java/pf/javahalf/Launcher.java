package pf.javahalf;

import com.zelk47.arc.EmuActivity;

/**
 * Plays the Java side of a launch: calls the activity's natives in launch order, or one named
 * native, from a Java thread of its own (as the real activity does from its UI and worker threads).
 * Failures (a missing native, an exception) are recorded as "Launcher.error" and return -1.
 */
public final class Launcher {
  private static EmuActivity activity;

  private Launcher() {}

  public static synchronized EmuActivity activity() {
    if (activity == null) activity = new EmuActivity();
    return activity;
  }

  private interface Body {
    int run() throws Throwable;
  }

  private static int onThread(String name, Body body) {
    final int[] result = {-1};
    Thread t = new Thread(() -> {
      try {
        result[0] = body.run();
      } catch (Throwable e) {
        Journal.record("Launcher.error", e.toString());
        result[0] = -1;
      }
    }, name);
    t.start();
    try {
      t.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return -1;
    }
    return result[0];
  }

  /** Launch values, launch JSON, then the emulator start; 0 when all three returned 0. */
  public static int launch(String[] keys, String[] values, String json) {
    return onThread("mirel-launch", () -> {
      EmuActivity a = activity();
      int rc = a.initLaunchConfig(keys, values);
      int rc2 = a.setJson(json);
      int rc3 = a.initEmu();
      return rc != 0 ? rc : (rc2 != 0 ? rc2 : rc3);
    });
  }

  /** One native by name, on a new Java thread. See {@link #call}. */
  public static int command(String name, String arg) {
    return onThread("mirel-" + name, () -> call(name, arg));
  }

  /** One native by name on the calling thread; arg holds its parameters separated by commas. */
  public static int commandHere(String name, String arg) {
    try {
      return call(name, arg);
    } catch (Throwable e) {
      Journal.record("Launcher.error", e.toString());
      return -1;
    }
  }

  private static int call(String name, String arg) {
    EmuActivity a = activity();
    String[] p = arg == null ? new String[0] : arg.split(",", -1);
    switch (name) {
      case "initEmu": return a.initEmu();
      case "exitEmu": return a.exitEmu();
      case "setJson": return a.setJson(arg);
      case "showDailog": return a.showDailog(Integer.parseInt(p[0].trim()));
      case "setPspAnalog": return a.setPspAnalog(Float.parseFloat(p[0]), Float.parseFloat(p[1]));
      case "setPadVisible": return a.setPadVisible(Boolean.parseBoolean(p[0]), Boolean.parseBoolean(p[1]));
      case "setJoyStickKey": {
        int[] keys = new int[arg == null || arg.isEmpty() ? 0 : p.length];
        for (int i = 0; i < keys.length; i++) keys[i] = Integer.parseInt(p[i].trim());
        return a.setJoyStickKey(keys);
      }
      case "setNetIPPort": return a.setNetIPPort(p[0], Integer.parseInt(p[1].trim()));
      case "onRecoderVideo": return a.onRecoderVideo(Integer.parseInt(p[0].trim()));
      case "requestOnsign": return a.requestOnsign(arg);
      case "setPasteForCheat": return a.setPasteForCheat(arg);
      default:
        Journal.record("Launcher.error", "unknown native " + name);
        return -1;
    }
  }
}
