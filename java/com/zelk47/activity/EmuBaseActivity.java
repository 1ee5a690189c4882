package com.zelk47.activity;

/**
 * The activity base: its natives are exported by the native library, which this class loads from
 * the path in the system property "mirel.library" (nothing is loaded when it is unset, so a process
 * that already holds the library, or registers natives itself, can use the classes).
 */
public class EmuBaseActivity {
  public static final String LIBRARY_PROPERTY = "mirel.library";

  static {
    String lib = System.getProperty(LIBRARY_PROPERTY);
    if (lib != null && !lib.isEmpty()) System.load(lib);
  }

  public native int onRecoderVideo(int state);

  public native int requestOnsign(String json);

  public native int setPasteForCheat(String text);
}
