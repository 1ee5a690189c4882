package com.zelk47.arc;

import com.zelk47.activity.EmuBaseActivity;
import pf.javahalf.Journal;

/**
 * A reduced activity for missing-method tests: every native, but only two of the static methods
 * (and no EmuMedia class at all).
 */
public class EmuActivity extends EmuBaseActivity {
  public native int initLaunchConfig(String[] keys, String[] values);

  public native int setJson(String json);

  public native int initEmu();

  public native int setPspAnalog(float x, float y);

  public native int setPadVisible(boolean pad, boolean stick);

  public native int setJoyStickKey(int[] keys);

  public native int showDailog(int which);

  public native int exitEmu();

  public native int setNetIPPort(String ip, int port);

  public static void saveConfig(String key, String value) {
    Journal.record("EmuActivity.saveConfig", key, value);
  }

  public static void exitActivty(int code) {
    Journal.record("EmuActivity.exitActivty", code);
  }
}
