// Calls into static Java methods: through an attached JVM, or into a C++ sink when none is attached.
// Any thread. With a JVM, classes and method ids are cached as global references, a native calling
// thread is attached as a daemon (and detached when it exits), pending exceptions are cleared and
// logged, and every local reference a call makes is freed.
#pragma once
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pf {
namespace java {

struct Value {
  enum Kind { Int, Bool, Float, Text, Bytes, GlobalRef };
  Kind kind = Int;
  int i = 0;
  bool b = false;
  float f = 0;
  std::string s;               // Text: UTF-8 (passed to Java as real UTF-16, non-BMP included)
  std::vector<uint8_t> bytes;  // Bytes: a fresh Java byte[] per call
  int handle = 0;              // GlobalRef: a handle from newGlobalBytes
  std::string describe() const;  // how the sink records it
};

Value intValue(int v);
Value boolValue(bool v);
Value floatValue(float v);
Value textValue(const std::string& v);
Value bytesValue(const void* data, size_t size);
Value globalRef(int handle);

struct Result {
  bool found = false;  // the class and method exist (or the sink had a scripted value)
  int i = 0;           // I, S, B, C, J (truncated) returns
  bool b = false;      // Z
  float f = 0;         // F, D
  std::string s;       // Ljava/lang/String; ("" for null)
  bool threw = false;  // the method ran and threw; the exception was cleared and logged
};

// `sig` is the JNI signature; the arguments must match its parameters (I<-Int, Z<-Bool, F<-Float,
// J<-Int, D<-Float, Ljava/lang/String;<-Text, [B<-Bytes or GlobalRef). A mismatch is logged and
// returns found=false without calling anything.
Result callStatic(const char* cls, const char* name, const char* sig, const std::vector<Value>& args);

// A process-wide Java byte[] held as a global reference (the audio hand-over array). Handles are
// never reused; 0 means none. Without a JVM the sink keeps the bytes in C++.
int newGlobalBytes(int size);
bool setGlobalBytes(int handle, const void* data, int n);  // the first n bytes; false if n > size
int globalBytesSize(int handle);                           // -1 for an unknown handle
void deleteGlobal(int handle);
int liveGlobals();

// --- the JVM ---
bool attachJvm(JavaVM* vm);  // the process's JVM (from JNI_OnLoad or startEmbeddedJvm)
JavaVM* jvm();
JNIEnv* env();  // attached for the calling thread; null without a JVM
// A cached global class reference (null, exception cleared and logged, when missing).
jclass findClass(const char* cls);
// Loads MIREL_JDK_HOME/lib/server/libjvm.so and creates the one JVM of this process with this class
// path (plus extra -D/-X options). True when a JVM is (already) running and attached.
bool startEmbeddedJvm(const std::string& classPath, const std::vector<std::string>& options = {});
// Text of a Java string, UTF-8 (from real UTF-16, so non-BMP characters survive). "" for null.
std::string toUtf8(JNIEnv* e, jstring s);
jstring newString(JNIEnv* e, const std::string& utf8);  // a local reference

// --- the sink (no JVM attached) ---
struct Call {
  std::string cls, name, sig;
  std::vector<std::string> args;  // Value::describe of each argument
  std::vector<uint8_t> bytes;     // content of the first byte-array argument at call time
  uint64_t thread = 0;            // pthread id of the caller
};

struct Sink {
  // The value callStatic returns for (cls, name); found is forced true.
  static void script(const std::string& cls, const std::string& name, Result r);
  static void unscript(const std::string& cls, const std::string& name);
  static void clearScripts();
  static std::vector<Call> calls();
  static std::vector<Call> drain();  // returns and forgets
  static void clear();
  static int count(const std::string& cls, const std::string& name);
};

}  // namespace java
}  // namespace pf
