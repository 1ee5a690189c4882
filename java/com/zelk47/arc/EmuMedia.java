package com.zelk47.arc;

import pf.javahalf.Journal;

/** Audio output for the core: the native side hands over PCM in one global byte array. */
public class EmuMedia {
  public static boolean audioCreate(int rate, int bits, int channels) {
    Journal.record("EmuMedia.audioCreate", rate, bits, channels);
    return Journal.boolFor("EmuMedia.audioCreate", true);
  }

  public static void audioPlay(byte[] data, int length) {
    Journal.record("EmuMedia.audioPlay", data, length);
    Journal.voidFor("EmuMedia.audioPlay");
  }

  public static void audioStart() {
    Journal.record("EmuMedia.audioStart");
    Journal.voidFor("EmuMedia.audioStart");
  }

  public static void audioPause() {
    Journal.record("EmuMedia.audioPause");
    Journal.voidFor("EmuMedia.audioPause");
  }

  public static void audioStop() {
    Journal.record("EmuMedia.audioStop");
    Journal.voidFor("EmuMedia.audioStop");
  }
}
