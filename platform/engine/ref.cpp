#include "engine/ref.h"

#include <cassert>
#include <mutex>
#include <vector>

#include "android/alog.h"

namespace pf {
namespace {
std::mutex g_poolMu;
std::vector<Ref*>* g_pool = new std::vector<Ref*>;  // never destroyed: objects may be pooled during exit
}  // namespace

void Ref::release() {
  assert(refs_ > 0);
  if (refs_ <= 0) {
    alog(6, "pf", "release of a dead object %p", static_cast<void*>(this));
    return;
  }
  if (--refs_ == 0) delete this;
}

Ref* Ref::autorelease() {
  std::lock_guard<std::mutex> lock(g_poolMu);
  g_pool->push_back(this);
  return this;
}

namespace ReleasePool {
void drain() {
  // Releasing may delete objects whose destructors autorelease others; those wait for the next drain.
  std::vector<Ref*> batch;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    batch.swap(*g_pool);
  }
  for (Ref* r : batch) r->release();
}
size_t size() {
  std::lock_guard<std::mutex> lock(g_poolMu);
  return g_pool->size();
}
}  // namespace ReleasePool

}  // namespace pf
