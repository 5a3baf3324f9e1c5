#include "bench/HostCalls.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "host/CoreGraphics.h"
#include "host/HostEntryPoints.h"
#include "simhost/PluginLibrary.h"

namespace bench {
namespace {

// The services, numbered in the plug-in's own list.
enum Service : size_t {
#define QM_BENCH_SERVICE(id, resolverName, signature) k##id,
  QUILLMARK_HOST_ENTRY_POINTS(QM_BENCH_SERVICE)
#undef QM_BENCH_SERVICE
      kServices
};

constexpr std::array<const char*, kServices> kNames = {
#define QM_BENCH_NAME(id, resolverName, signature) resolverName,
    QUILLMARK_HOST_ENTRY_POINTS(QM_BENCH_NAME)
#undef QM_BENCH_NAME
};

// The host's address of each service, once the plug-in has asked for it.
std::array<void*, kServices> gReal{};
simhost::PluginMain gPluginMain = nullptr;
simhost::Resolver gHostResolver = nullptr;
HostCalls* gRecording = nullptr;

// Services that make or register an object: made again they would make another, which the
// calls after them do not name.
bool Replayable(size_t s) {
  return s != kRegisterClassExtension && s != kRegisterModule && s != kNewInstance &&
         s != kLoadObjectMethod && s != kNewPicture && s != kGetPictureMask &&
         s != kPictureGraphics && s != kSetPropValueInteger;
}

// What the host writes through is written, when made again, into storage of its own.
template <class T>
T Kept(T value) {
  return value;
}
RBInteger* Kept(RBInteger*) {
  static RBInteger value;
  return &value;
}
RBBoolean* Kept(RBBoolean*) {
  static RBBoolean value;
  return &value;
}
REALpictureDescription* Kept(REALpictureDescription*) {
  static REALpictureDescription description;
  return &description;
}

// A locked bitmap context is read through the system's queries, which the resolver does not
// hand out: they are made again after the lock, as the plug-in makes them.
void QueryContext(const REALpictureDescription& d) {
  auto context = static_cast<CGContextRef>(d.pictureData);
  if (d.pictureType != pictureCGBitmapContext || context == nullptr) return;
  volatile uintptr_t sink = 0;
  sink = sink + reinterpret_cast<uintptr_t>(CGBitmapContextGetData(context));
  sink = sink + CGBitmapContextGetWidth(context) + CGBitmapContextGetHeight(context) +
         CGBitmapContextGetBytesPerRow(context) + CGBitmapContextGetBitsPerPixel(context) +
         CGBitmapContextGetAlphaInfo(context) + CGBitmapContextGetBitsPerComponent(context) +
         CGBitmapContextGetBitmapInfo(context);
}

template <size_t S, class Signature>
struct Shim;

template <size_t S, class R, class... A>
struct Shim<S, R(A...)> {
  using Fn = R(A...);
  static R Call(A... a) {
    if (gRecording != nullptr) Record(a...);
    return reinterpret_cast<Fn*>(gReal[S])(a...);
  }
  static void Record(A... a) {
    if (!Replayable(S)) {
      if (gRecording->error.empty())
        gRecording->error = std::string("the host call ") + kNames[S] + " makes an object";
      return;
    }
    // Made again through the shim, so that its cost is the host's too.
    gRecording->calls.push_back([kept = std::make_tuple(Kept(a)...)] {
      if constexpr (std::is_void_v<R>) {
        std::apply(Call, kept);
      } else {
        volatile R result = std::apply(Call, kept);
        (void)result;
      }
      if constexpr (S == kLockPictureDescription) QueryContext(*std::get<1>(kept));
    });
  }
};

const std::array<void*, kServices> kShims = {
#define QM_BENCH_SHIM(id, resolverName, signature) \
  reinterpret_cast<void*>(&Shim<k##id, signature>::Call),
    QUILLMARK_HOST_ENTRY_POINTS(QM_BENCH_SHIM)
#undef QM_BENCH_SHIM
};

void* RecordingResolver(const char* name) {
  void* address = gHostResolver(name);
  if (address == nullptr || name == nullptr) return address;
  for (size_t s = 0; s < kServices; ++s) {
    if (std::strcmp(name, kNames[s]) != 0) continue;
    gReal[s] = address;
    return kShims[s];
  }
  return address;  // asked for once at load, never kept
}

void StartThroughRecorder(simhost::Resolver resolver) {
  gHostResolver = resolver;
  gPluginMain(resolver != nullptr ? &RecordingResolver : nullptr);
}

}  // namespace

void LoadRecordedPlugin(simhost::SimHost& host, const std::string& path) {
  gPluginMain = simhost::LoadPluginEntry(path);
  host.StartPlugin(&StartThroughRecorder);
}

HostCalls RecordHostCalls(const std::function<void()>& call) {
  HostCalls recorded;
  gRecording = &recorded;
  call();
  gRecording = nullptr;
  return recorded;
}

}  // namespace bench
