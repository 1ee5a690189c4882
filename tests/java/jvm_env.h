// One embedded JVM per test process, started before the first test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "java/javacall.h"


class JvmEnvironment : public ::testing::Environment {
 public:
  explicit JvmEnvironment(std::string classPath) : classPath_(std::move(classPath)) {}
  void SetUp() override {
    // -Xcheck:jni turns JNI misuse (pending exceptions, bad references) into loud failures.
    // AllowUserSignalHandlers stops its periodic signal-handler check, which misreads the
    // sanitizer's sigaction interceptor at exit.
    ASSERT_TRUE(pf::java::startEmbeddedJvm(classPath_, {"-Xcheck:jni", "-XX:+AllowUserSignalHandlers", "-Xmx256m"})) << classPath_;
  }

 private:
  std::string classPath_;
};

// Helpers over the Journal class.
inline std::string journalDrain() {
  return pf::java::callStatic("pf/javahalf/Journal", "drain", "()Ljava/lang/String;", {}).s;
}
inline void journalClear() { pf::java::callStatic("pf/javahalf/Journal", "clear", "()V", {}); }
