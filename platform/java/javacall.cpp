/*
 * Runs static Java methods by name and JNI signature, either in a JVM or against a recording sink.
 * callStatic parses the signature and checks the arguments first, so both routes reject the same
 * calls; g_vm then picks the route, and once it is set the sink gets no more calls. On the JVM
 * route, env attaches the thread if needed, and jvmCall looks up the cached class and method,
 * converts the arguments inside a local frame and turns an exception into a result. The global
 * arrays, the sink and the cache are process-wide tables, each with its own mutex.
 */
#include "java/javacall.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "engine/pflog.h"
#include "engine/text.h"

#ifndef MIREL_JDK_HOME
#define MIREL_JDK_HOME "/usr/lib/jvm/default-java"
#endif

namespace pf {
namespace java {
namespace {

constexpr jint kJniVersion = JNI_VERSION_1_6;
// 67108864 bytes; the limit for global arrays and for arrays made for a single call.
constexpr int kMaxGlobalBytes = 64 << 20;

std::atomic<JavaVM*> g_vm{nullptr};

// --- signatures -------------------------------------------------------------
// One letter per parameter: I Z F J D S B C as in JNI, T = String, A = byte[], O = any other object.
struct Sig {
  std::string params;
  char ret = 'V';
};

// Reads one type at p and moves p past it; on failure p may have moved part of the way. V is
// accepted here because it is valid as a return type, so callers that need a real value reject it
// themselves.
bool parseType(const char*& p, char* out) {
  switch (*p) {
    case 'I': case 'Z': case 'F': case 'J': case 'D': case 'S': case 'B': case 'C': case 'V':
      *out = *p++;
      return true;
    case 'L': {
      const char* end = strchr(p, ';');
      if (!end) return false;
      *out = (std::string(p, size_t(end - p + 1)) == "Ljava/lang/String;") ? 'T' : 'O';
      p = end + 1;
      return true;
    }
    // Only byte[] gets its own letter. The recursion serves to skip the element type: "[[B" reads
    // the inner "[B" as A and comes out as O, as does an array of strings, while "[V" is refused.
    case '[': {
      ++p;
      if (*p == 'B') {
        ++p;
        *out = 'A';
        return true;
      }
      char inner;
      if (!parseType(p, &inner) || inner == 'V') return false;
      *out = 'O';
      return true;
    }
    default:
      return false;
  }
}

// "(I[BLjava/lang/String;)Z" gives params "IAT" and ret 'Z'. Text left over after the return type
// makes the whole signature invalid.
bool parseSig(const char* sig, Sig* out) {
  if (!sig || *sig != '(') return false;
  const char* p = sig + 1;
  while (*p && *p != ')') {
    char t;
    if (!parseType(p, &t) || t == 'V') return false;
    out->params.push_back(t);
  }
  if (*p != ')') return false;
  ++p;
  if (!parseType(p, &out->ret) || *p) return false;
  return true;
}

// There is no conversion between kinds: an Int does not fit F, nor a Bool I. O falls to the
// default, so a method with any other object parameter cannot be called through here, though it
// may return one.
bool argFits(char param, const Value& v) {
  switch (param) {
    case 'I': case 'J': case 'S': case 'B': case 'C': return v.kind == Value::Int;
    case 'Z': return v.kind == Value::Bool;
    case 'F': case 'D': return v.kind == Value::Float;
    case 'T': return v.kind == Value::Text;
    case 'A': return v.kind == Value::Bytes || v.kind == Value::GlobalRef;
    default: return false;
  }
}

// --- global byte arrays -------------------------------------------------------
struct Global {
  int size = 0;
  jbyteArray ref = nullptr;   // with a JVM
  std::vector<uint8_t> mem;   // sink mode
};

struct Globals {
  std::mutex mu;
  std::map<int, Global> items;
  int next = 1;
};

// Allocated once and never freed, so threads still running while the process exits can go on using
// the table. The sink state and the cache are kept the same way.
Globals& globals() {
  static Globals* g = new Globals;
  return *g;
}

// --- the sink -----------------------------------------------------------------
struct SinkState {
  std::mutex mu;
  std::vector<Call> calls;
  std::map<std::pair<std::string, std::string>, Result> scripts;
};

SinkState& sinkState() {
  static SinkState* s = new SinkState;
  return *s;
}

// Records the call, then answers from the scripts. Only the first byte-array argument has its
// content copied; an unknown global handle still counts as that first one and leaves the content
// empty. The lock on the globals is released before the sink's is taken, so the two are not held
// together.
Result sinkCall(const char* cls, const char* name, const char* sig, const std::vector<Value>& args) {
  Call c;
  c.cls = cls;
  c.name = name;
  c.sig = sig;
  c.thread = uint64_t(pthread_self());
  bool haveBytes = false;
  for (const auto& a : args) {
    c.args.push_back(a.describe());
    if (haveBytes) continue;
    if (a.kind == Value::Bytes) {
      c.bytes = a.bytes;
      haveBytes = true;
    } else if (a.kind == Value::GlobalRef) {
      Globals& g = globals();
      std::lock_guard<std::mutex> lock(g.mu);
      auto it = g.items.find(a.handle);
      if (it != g.items.end()) c.bytes = it->second.mem;
      haveBytes = true;
    }
  }
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.push_back(std::move(c));
  auto it = s.scripts.find({cls, name});
  if (it == s.scripts.end()) return Result();  // "missing": wrappers fall back to 0 / ""
  return it->second;
}

// --- JVM side -----------------------------------------------------------------
struct Cache {
  std::mutex mu;
  std::unordered_map<std::string, jclass> classes;
  std::unordered_map<std::string, jmethodID> methods;
  std::set<std::string> missing;  // logged once each
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

// Clears a pending exception and returns its text ("" when none was pending).
std::string takeException(JNIEnv* e) {
  if (!e->ExceptionCheck()) return "";
  jthrowable t = e->ExceptionOccurred();
  // Must come before the lookups below, since JNI forbids most calls while an exception is
  // pending. toString may itself throw, hence the second clear further down.
  e->ExceptionClear();
  std::string text = "(no description)";
  if (t) {
    jclass tc = e->GetObjectClass(t);
    jmethodID toString = tc ? e->GetMethodID(tc, "toString", "()Ljava/lang/String;") : nullptr;
    if (toString) {
      auto s = static_cast<jstring>(e->CallObjectMethod(t, toString));
      if (!e->ExceptionCheck() && s) text = toUtf8(e, s);
      if (s) e->DeleteLocalRef(s);
    }
    e->ExceptionClear();
    if (tc) e->DeleteLocalRef(tc);
    e->DeleteLocalRef(t);
  }
  return text;
}

// Clears a pending exception and logs its text. True when there was one.
bool clearException(JNIEnv* e, const std::string& where) {
  if (!e->ExceptionCheck()) return false;
  std::string text = takeException(e);
  pf::logError("java: exception in %s: %s", where.c_str(), text.c_str());
  return true;
}

// True only the first time a key is seen, which keeps a missing method that is called every frame
// from flooding the log. Class keys carry the prefix "class ", so they cannot collide with method
// keys.
bool firstMiss(const std::string& key) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.missing.insert(key).second;
}

// Class loading may run static initialisers (which may call back into us), so no lock is held
// while the JVM works.
jclass classFor(JNIEnv* e, const char* cls) {
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.classes.find(cls);
    if (it != c.classes.end()) return it->second;
  }
  // A miss is not cached as a result: the next call searches again, so a class that becomes
  // available later is found. Only the log line is limited to one.
  jclass local = e->FindClass(cls);
  if (!local) {
    std::string why = takeException(e);
    if (firstMiss(std::string("class ") + cls)) pf::logError("java: class %s is missing (%s)", cls, why.c_str());
    return nullptr;
  }
  // FindClass gives a local reference, which would die with the caller's frame or native call. The
  // global one stays valid across threads and keeps the class loaded, which in turn keeps its
  // cached method ids valid.
  auto global = static_cast<jclass>(e->NewGlobalRef(local));
  e->DeleteLocalRef(local);
  std::lock_guard<std::mutex> lock(c.mu);
  auto ins = c.classes.emplace(cls, global);
  if (!ins.second) e->DeleteGlobalRef(global);  // another thread got there first
  return ins.first->second;
}

jmethodID methodFor(JNIEnv* e, jclass k, const char* cls, const char* name, const char* sig) {
  // The signature is part of the key so that overloads stay apart, as in "a/B.f(I)V" and
  // "a/B.f(J)V".
  std::string key = std::string(cls) + '.' + name + sig;
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.methods.find(key);
    if (it != c.methods.end()) return it->second;
  }
  jmethodID m = e->GetStaticMethodID(k, name, sig);
  if (!m) {
    std::string why = takeException(e);
    if (firstMiss(key)) pf::logError("java: static method %s is missing (%s)", key.c_str(), why.c_str());
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.methods.emplace(key, m);
  return m;
}

Result jvmCall(JNIEnv* e, const char* cls, const char* name, const char* sig, const Sig& s,
               const std::vector<Value>& args) {
  Result r;
  // Room for one local reference per argument and 16 more for lookups, the returned object and
  // exception handling. Each return after this point has to pop the frame, or the references pile
  // up on a thread that never goes back to Java.
  if (e->PushLocalFrame(jint(args.size()) + 16) != 0) {
    clearException(e, "PushLocalFrame");
    return r;
  }
  jclass k = classFor(e, cls);
  jmethodID m = k ? methodFor(e, k, cls, name, sig) : nullptr;
  if (!m) {
    e->PopLocalFrame(nullptr);
    return r;
  }
  std::vector<jvalue> jargs(args.size());
  for (size_t n = 0; n < args.size(); ++n) {
    const Value& a = args[n];
    jvalue& j = jargs[n];
    switch (s.params[n]) {
      case 'I': j.i = a.i; break;
      case 'J': j.j = a.i; break;
      case 'S': j.s = jshort(a.i); break;
      case 'B': j.b = jbyte(a.i); break;
      case 'C': j.c = jchar(a.i); break;
      case 'Z': j.z = a.b ? JNI_TRUE : JNI_FALSE; break;
      case 'F': j.f = a.f; break;
      case 'D': j.d = a.f; break;
      case 'T': j.l = newString(e, a.s); break;
      case 'A':
        if (a.kind == Value::Bytes) {
          if (a.bytes.size() > size_t(kMaxGlobalBytes)) {
            pf::logError("java: byte array of %zu bytes refused for %s.%s", a.bytes.size(), cls, name);
            e->PopLocalFrame(nullptr);
            return r;
          }
          jbyteArray arr = e->NewByteArray(jsize(a.bytes.size()));
          if (arr && !e->ExceptionCheck() && !a.bytes.empty())
            e->SetByteArrayRegion(arr, 0, jsize(a.bytes.size()), reinterpret_cast<const jbyte*>(a.bytes.data()));
          j.l = arr;
        } else {
          Globals& g = globals();
          // The lock covers both the lookup and NewLocalRef, so deleteGlobal on another thread
          // cannot free the array between them. It is released before the Java method runs, which
          // lets that method call back into these functions. A handle made before a JVM was
          // attached has no ref and is refused like an unknown one.
          std::lock_guard<std::mutex> lock(g.mu);
          auto it = g.items.find(a.handle);
          // A local reference keeps the array alive even if the handle is deleted during the call.
          j.l = (it != g.items.end() && it->second.ref) ? e->NewLocalRef(it->second.ref) : nullptr;
          if (!j.l) {
            pf::logError("java: %s.%s got an unknown global array #%d", cls, name, a.handle);
            e->PopLocalFrame(nullptr);
            return r;
          }
        }
        break;
    }
    // Checked after each argument because a failed allocation leaves an exception pending, and
    // neither the next conversion nor the call itself may run with one.
    if (clearException(e, std::string("arguments for ") + cls + "." + name)) {
      e->PopLocalFrame(nullptr);
      return r;
    }
  }
  const jvalue* jp = jargs.empty() ? nullptr : jargs.data();
  // Set only once class, method and arguments are all ready, so found=false tells the caller that
  // no Java code of this method ran.
  r.found = true;
  switch (s.ret) {
    case 'V': e->CallStaticVoidMethodA(k, m, jp); break;
    case 'I': r.i = e->CallStaticIntMethodA(k, m, jp); break;
    // Keeps the low 32 bits: a Java long of 4294967301 arrives as 5.
    case 'J': r.i = int(e->CallStaticLongMethodA(k, m, jp)); break;
    case 'S': r.i = e->CallStaticShortMethodA(k, m, jp); break;
    case 'B': r.i = e->CallStaticByteMethodA(k, m, jp); break;
    case 'C': r.i = e->CallStaticCharMethodA(k, m, jp); break;
    case 'Z': r.b = e->CallStaticBooleanMethodA(k, m, jp) == JNI_TRUE; break;
    case 'F': r.f = e->CallStaticFloatMethodA(k, m, jp); break;
    case 'D': r.f = float(e->CallStaticDoubleMethodA(k, m, jp)); break;
    case 'T': {
      auto str = static_cast<jstring>(e->CallStaticObjectMethodA(k, m, jp));
      if (!e->ExceptionCheck()) r.s = toUtf8(e, str);
      break;
    }
    default: e->CallStaticObjectMethodA(k, m, jp); break;  // the object is dropped with the frame
  }
  // After a throw the returned value is undefined, so the result is rebuilt from scratch with only
  // found and threw set.
  if (clearException(e, std::string(cls) + "." + name + sig)) {
    Result failed;
    failed.found = true;
    failed.threw = true;
    r = failed;
  }
  e->PopLocalFrame(nullptr);
  return r;
}

// Detaches threads this facility attached, when they end.
struct Attachment {
  JavaVM* vm = nullptr;
  ~Attachment() {
    if (vm) vm->DetachCurrentThread();
  }
};
thread_local Attachment t_attachment;
std::atomic<int> g_attachCount{0};

}  // namespace

// --- values -----------------------------------------------------------------------
std::string Value::describe() const {
  switch (kind) {
    case Int: return std::to_string(i);
    case Bool: return b ? "true" : "false";
    // %g keeps six significant digits: 0.5 is recorded as "0.5", but 1234567 as "1.23457e+06".
    // Expected values in sink checks have to be written that way.
    case Float: {
      char buf[32];
      snprintf(buf, sizeof buf, "%g", double(f));
      return buf;
    }
    case Text: return s;
    case Bytes: return "bytes[" + std::to_string(bytes.size()) + "]";
    case GlobalRef: return "global#" + std::to_string(handle);
  }
  return "?";
}

Value intValue(int v) {
  Value x;
  x.kind = Value::Int;
  x.i = v;
  return x;
}
Value boolValue(bool v) {
  Value x;
  x.kind = Value::Bool;
  x.b = v;
  return x;
}
Value floatValue(float v) {
  Value x;
  x.kind = Value::Float;
  x.f = v;
  return x;
}
Value textValue(const std::string& v) {
  Value x;
  x.kind = Value::Text;
  x.s = v;
  return x;
}
Value bytesValue(const void* data, size_t size) {
  Value x;
  x.kind = Value::Bytes;
  // Null data gives an empty array whatever the size says.
  if (data && size) x.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return x;
}
Value globalRef(int handle) {
  Value x;
  x.kind = Value::GlobalRef;
  x.handle = handle;
  return x;
}

// --- calls -------------------------------------------------------------------------
Result callStatic(const char* cls, const char* name, const char* sig, const std::vector<Value>& args) {
  if (!cls || !name || !sig || !*cls || !*name) {
    pf::logError("java: callStatic without class or name");
    return Result();
  }
  Sig s;
  if (!parseSig(sig, &s)) {
    pf::logError("java: bad signature %s for %s.%s", sig, cls, name);
    return Result();
  }
  // The counts are compared first, since the loop indexes both lists by the same n.
  bool fits = s.params.size() == args.size();
  for (size_t n = 0; fits && n < args.size(); ++n) fits = argFits(s.params[n], args[n]);
  if (!fits) {
    pf::logError("java: arguments do not match %s for %s.%s", sig, cls, name);
    return Result();
  }
  if (!g_vm.load()) return sinkCall(cls, name, sig, args);
  JNIEnv* e = env();
  if (!e) {
    pf::logError("java: no JNI environment for %s.%s", cls, name);
    return Result();
  }
  return jvmCall(e, cls, name, sig, s, args);
}

int newGlobalBytes(int size) {
  if (size <= 0 || size > kMaxGlobalBytes) {
    pf::logError("java: global array size %d refused", size);
    return 0;
  }
  // The array is made before the lock is taken, so other users of the table do not wait for a Java
  // allocation. In both modes the bytes start as zeros.
  Global item;
  item.size = size;
  if (g_vm.load()) {
    JNIEnv* e = env();
    if (!e) return 0;
    jbyteArray local = e->NewByteArray(size);
    if (!local) {
      clearException(e, "NewByteArray");
      return 0;
    }
    item.ref = static_cast<jbyteArray>(e->NewGlobalRef(local));
    // No local frame is open here, so this reference has to be dropped by hand.
    e->DeleteLocalRef(local);
    if (!item.ref) return 0;
  } else {
    item.mem.assign(size_t(size), 0);
  }
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.mu);
  int h = g.next++;
  g.items.emplace(h, std::move(item));
  return h;
}

// Bytes past n keep their earlier content. Zero bytes succeed on a known handle without touching
// it. The lock stays held during the copy so that the array cannot be deleted under it.
bool setGlobalBytes(int handle, const void* data, int n) {
  if (n < 0 || (n > 0 && !data)) return false;
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.items.find(handle);
  if (it == g.items.end() || n > it->second.size) return false;
  if (n == 0) return true;
  Global& item = it->second;
  // Goes by how this array was made, not by whether a JVM is attached now, so an array from before
  // the attach is still written in its C++ memory.
  if (!item.ref) {
    memcpy(item.mem.data(), data, size_t(n));
    return true;
  }
  JNIEnv* e = env();
  if (!e) return false;
  e->SetByteArrayRegion(item.ref, 0, n, static_cast<const jbyte*>(data));
  return !clearException(e, "SetByteArrayRegion");
}

int globalBytesSize(int handle) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.items.find(handle);
  return it == g.items.end() ? -1 : it->second.size;
}

void deleteGlobal(int handle) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.items.find(handle);
  if (it == g.items.end()) return;
  if (it->second.ref) {
    if (JNIEnv* e = env()) e->DeleteGlobalRef(it->second.ref);
  }
  g.items.erase(it);
}

int liveGlobals() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.mu);
  return int(g.items.size());
}

// --- the JVM -----------------------------------------------------------------------
bool attachJvm(JavaVM* vm) {
  if (!vm) return false;
  JavaVM* expected = nullptr;
  // The first caller swaps null for its vm. When the swap fails, expected holds the vm already
  // stored, so attaching the same one again succeeds and only a different one is refused.
  if (!g_vm.compare_exchange_strong(expected, vm) && expected != vm) {
    pf::logError("java: a different JVM is already attached");
    return false;
  }
  return true;
}

JavaVM* jvm() { return g_vm.load(); }

JNIEnv* env() {
  JavaVM* vm = g_vm.load();
  if (!vm) return nullptr;
  JNIEnv* e = nullptr;
  // JNI_OK means the thread is already attached, the usual and cheap case. JNI_EDETACHED alone
  // leads to attaching; an unsupported version gives null.
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&e), kJniVersion);
  if (rc == JNI_OK) return e;
  if (rc != JNI_EDETACHED) return nullptr;
  std::string name = "pf-native-" + std::to_string(g_attachCount.fetch_add(1) + 1);
  JavaVMAttachArgs a;
  a.version = kJniVersion;
  a.name = const_cast<char*>(name.c_str());
  a.group = nullptr;
  // A daemon thread does not hold up JVM shutdown. The name string is a local that must live until
  // this call returns.
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&e), &a) != JNI_OK) {
    pf::logError("java: cannot attach thread to the JVM");
    return nullptr;
  }
  // Arms the thread-local destructor that detaches this thread when it ends.
  t_attachment.vm = vm;
  return e;
}

jclass findClass(const char* cls) {
  JNIEnv* e = env();
  if (!e || !cls) return nullptr;
  return classFor(e, cls);
}

std::string toUtf8(JNIEnv* e, jstring s) {
  if (!e || !s) return "";
  // Counts UTF-16 units, not characters: one emoji is 2 units here and 4 bytes in the UTF-8
  // result.
  jsize len = e->GetStringLength(s);
  const jchar* chars = e->GetStringChars(s, nullptr);
  // Null here means the JVM ran out of memory; the exception is cleared without a log line and the
  // text comes back empty.
  if (!chars) {
    e->ExceptionClear();
    return "";
  }
  std::string out = text::utf16ToUtf8(reinterpret_cast<const char16_t*>(chars), size_t(len));
  e->ReleaseStringChars(s, chars);
  return out;
}

jstring newString(JNIEnv* e, const std::string& utf8) {
  if (!e) return nullptr;
  std::u16string u = text::utf8ToUtf16(utf8);
  // NewString takes plain UTF-16. NewStringUTF would expect Java's modified UTF-8, which encodes
  // zero and characters beyond the BMP differently.
  return e->NewString(reinterpret_cast<const jchar*>(u.data()), jsize(u.size()));
}

bool startEmbeddedJvm(const std::string& classPath, const std::vector<std::string>& options) {
  static std::mutex mu;
  // Held from the check to the attach, so two threads starting at once create one JVM and the
  // second finds it running.
  std::lock_guard<std::mutex> lock(mu);
  if (g_vm.load()) return true;
  const char* over = getenv("MIREL_LIBJVM");
  std::string lib = (over && *over) ? over : MIREL_JDK_HOME "/lib/server/libjvm.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);  // never closed: a JVM cannot be unloaded
  if (!h) {
    pf::logError("java: cannot load %s: %s", lib.c_str(), dlerror());
    return false;
  }
  using CreateFn = jint (*)(JavaVM**, void**, void*);
  auto create = reinterpret_cast<CreateFn>(dlsym(h, "JNI_CreateJavaVM"));
  if (!create) {
    pf::logError("java: %s has no JNI_CreateJavaVM", lib.c_str());
    return false;
  }
  std::vector<std::string> opts;
  opts.push_back("-Djava.class.path=" + classPath);
  opts.push_back("-Xrs");  // leave SIGINT/SIGTERM/SIGQUIT to the program
  opts.insert(opts.end(), options.begin(), options.end());
  std::vector<JavaVMOption> jopts(opts.size());
  for (size_t n = 0; n < opts.size(); ++n) {
    // Points into the strings of opts, so opts must not grow or change from here until the create
    // call returns.
    jopts[n].optionString = const_cast<char*>(opts[n].c_str());
    jopts[n].extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = jint(jopts.size());
  args.options = jopts.data();
  // One option the JVM does not know makes creation fail, rather than being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* e = nullptr;
  jint rc = create(&vm, reinterpret_cast<void**>(&e), &args);
  if (rc != JNI_OK || !vm) {
    pf::logError("java: JNI_CreateJavaVM failed (%d)", int(rc));
    return false;
  }
  // The creating thread is already attached by JNI_CreateJavaVM, so env finds its environment
  // there without attaching, and this thread is not detached by Attachment.
  return attachJvm(vm);
}

// --- sink --------------------------------------------------------------------------
void Sink::script(const std::string& cls, const std::string& name, Result r) {
  // Forced so that a scripted call looks like one that reached Java; threw is kept as given, which
  // allows a throwing method to be imitated. A second script for the same class and name replaces
  // the first, and the signature plays no part, so overloads share one answer.
  r.found = true;
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.scripts[{cls, name}] = std::move(r);
}

// Later calls to this method are still recorded but return found=false again.
void Sink::unscript(const std::string& cls, const std::string& name) {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.scripts.erase({cls, name});
}

void Sink::clearScripts() {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.scripts.clear();
}

std::vector<Call> Sink::calls() {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls;
}

std::vector<Call> Sink::drain() {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<Call> out;
  // Taking and emptying the list under one lock means a call recorded by another thread lands
  // either in this batch or in the next. Using calls and then clear could lose one in between.
  out.swap(s.calls);
  return out;
}

// Forgets the recorded calls only; scripts stay in force until unscript or clearScripts.
void Sink::clear() {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.clear();
}

int Sink::count(const std::string& cls, const std::string& name) {
  SinkState& s = sinkState();
  std::lock_guard<std::mutex> lock(s.mu);
  int n = 0;
  for (const auto& c : s.calls)
    if (c.cls == cls && c.name == name) ++n;
  return n;
}

}  // namespace java
}  // namespace pf
