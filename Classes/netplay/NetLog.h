// One log call for the whole netplay layer: Android log, error priority, tag "NETPLAY".
#pragma once
#include <android/log.h>

#define NETLOG(...) __android_log_print(6, "NETPLAY", __VA_ARGS__)
