package com.zelk47.arc;

import com.zelk47.activity.EmuBaseActivity;
import pf.javahalf.Journal;

/**
 * The play activity. Natives: the launch values, the launch JSON, the emulator start and the
 * in-play controls. Statics: what the native side calls back; each records into the Journal and
 * returns the value scripted there (0, false or null by default).
 */
public class EmuActivity extends EmuBaseActivity {
  // --- natives (exported by the native library) ---
  public native int initLaunchConfig(String[] keys, String[] values);

  public native int setJson(String json);

  public native int initEmu();

  public native int setPspAnalog(float x, float y);

  public native int setPadVisible(boolean pad, boolean stick);

  public native int setJoyStickKey(int[] keys);

  public native int showDailog(int which);

  public native int exitEmu();

  public native int setNetIPPort(String ip, int port);

  // --- statics called from native code ---
  public static void saveConfig(String key, String value) {
    Journal.record("EmuActivity.saveConfig", key, value);
    Journal.voidFor("EmuActivity.saveConfig");
  }

  public static void playerVibrtor() {
    Journal.record("EmuActivity.playerVibrtor");
    Journal.voidFor("EmuActivity.playerVibrtor");
  }

  public static void setBlueTooth() {
    Journal.record("EmuActivity.setBlueTooth");
    Journal.voidFor("EmuActivity.setBlueTooth");
  }

  public static void startForumsActivity() {
    Journal.record("EmuActivity.startForumsActivity");
    Journal.voidFor("EmuActivity.startForumsActivity");
  }

  public static void sign() {
    Journal.record("EmuActivity.sign");
    Journal.voidFor("EmuActivity.sign");
  }

  public static void openUrl() {
    Journal.record("EmuActivity.openUrl");
    Journal.voidFor("EmuActivity.openUrl");
  }

  public static void startForumsActivityForAd(int a, int b) {
    Journal.record("EmuActivity.startForumsActivityForAd", a, b);
    Journal.voidFor("EmuActivity.startForumsActivityForAd");
  }

  public static void startplayTime(int v) {
    Journal.record("EmuActivity.startplayTime", v);
    Journal.voidFor("EmuActivity.startplayTime");
  }

  public static void setRecodeState(int v) {
    Journal.record("EmuActivity.setRecodeState", v);
    Journal.voidFor("EmuActivity.setRecodeState");
  }

  public static void exitActivty(int code) {
    Journal.record("EmuActivity.exitActivty", code);
    Journal.voidFor("EmuActivity.exitActivty");
  }

  public static void StartcomplainMsg(String a, String b, String c, String d, String e) {
    Journal.record("EmuActivity.StartcomplainMsg", a, b, c, d, e);
    Journal.voidFor("EmuActivity.StartcomplainMsg");
  }

  public static int isSettingSystemManage() {
    Journal.record("EmuActivity.isSettingSystemManage");
    return Journal.intFor("EmuActivity.isSettingSystemManage", 0);
  }

  public static String getExitAdPath() {
    Journal.record("EmuActivity.getExitAdPath");
    return Journal.textFor("EmuActivity.getExitAdPath", null);
  }

  public static String getPaste() {
    Journal.record("EmuActivity.getPaste");
    return Journal.textFor("EmuActivity.getPaste", null);
  }

  public static String getRecordInfo(String which) {
    Journal.record("EmuActivity.getRecordInfo", which);
    return Journal.textFor("EmuActivity.getRecordInfo", null);
  }

  public static boolean setImageToMEDIA(String path) {
    Journal.record("EmuActivity.setImageToMEDIA", path);
    return Journal.boolFor("EmuActivity.setImageToMEDIA", false);
  }

  public static void delayStatistics(String report) {
    Journal.record("EmuActivity.delayStatistics", report);
    Journal.voidFor("EmuActivity.delayStatistics");
  }

  public static void complainPlayer(String who, int a, int b) {
    Journal.record("EmuActivity.complainPlayer", who, a, b);
    Journal.voidFor("EmuActivity.complainPlayer");
  }

  public static void setVibrate(int a, int b) {
    Journal.record("EmuActivity.setVibrate", a, b);
    Journal.voidFor("EmuActivity.setVibrate");
  }

  // Declared for completeness; the native side never calls these.
  public static void toPrefecture(int v) {
    Journal.record("EmuActivity.toPrefecture", v);
  }

  public static void setTQX_VARLOM_sysAPP() {
    Journal.record("EmuActivity.setTQX_VARLOM_sysAPP");
  }

  public static void startRecoreReq() {
    Journal.record("EmuActivity.startRecoreReq");
  }

  public static void stopRecoreReq() {
    Journal.record("EmuActivity.stopRecoreReq");
  }

  public static void bindService() {
    Journal.record("EmuActivity.bindService");
  }
}
