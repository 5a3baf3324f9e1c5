/*
 * Keeps the host's resolver in one atomic pointer and defines the entry points that look services
 * up through it; SetResolver has to run before a lookup can find anything.
 */
#include "host/HostEntryPoints.h"

namespace quillmark::host {
namespace {
std::atomic<REALResolver> gResolver{nullptr};
}

void SetResolver(REALResolver resolver) {
  gResolver.store(resolver, std::memory_order_relaxed);
}
REALResolver Resolver() {
  return gResolver.load(std::memory_order_relaxed);
}

void* Resolve(const char* name) {
  REALResolver resolver = Resolver();
  return resolver ? resolver(name) : nullptr;
}

#define QUILLMARK_DEFINE_ENTRY_POINT(id, resolverName, signature) \
  constinit EntryPoint<signature> id{resolverName};
QUILLMARK_HOST_ENTRY_POINTS(QUILLMARK_DEFINE_ENTRY_POINT)
#undef QUILLMARK_DEFINE_ENTRY_POINT

}  // namespace quillmark::host
