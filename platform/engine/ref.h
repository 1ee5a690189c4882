// Stand-in for the 2D engine's reference counting and per-frame release pool.
#pragma once
#include <cstddef>

namespace pf {

// Objects start with one reference. create() helpers hand that reference to the release pool, which the loop
// drains at the end of every frame; whoever keeps an object calls retain() (parents retain their children).
class Ref {
 public:
  void retain() { ++refs_; }
  void release();
  Ref* autorelease();
  int refCount() const { return refs_; }

 protected:
  Ref() = default;
  virtual ~Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

 private:
  int refs_ = 1;
};

namespace ReleasePool {
// Releases everything added since the last drain (objects autoreleased meanwhile wait for the next one).
void drain();
size_t size();
}  // namespace ReleasePool

// Scoped strong reference (tests, caches).
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(T* p) : p_(p) { if (p_) p_->retain(); }  // NOLINT: implicit on purpose
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  RefPtr& operator=(const RefPtr& o) { reset(o.p_); return *this; }
  ~RefPtr() { reset(nullptr); }
  void reset(T* p = nullptr) {
    if (p) p->retain();
    if (p_) p_->release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace pf
