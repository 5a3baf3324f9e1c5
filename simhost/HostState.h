// Inside the emulated host: its objects and the state behind SimHost. Not for tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "simhost/GdImage.h"
#include "simhost/SimHost.h"

namespace simhost {

enum class ObjectType { Picture, Graphics };

struct Object {
  ObjectType type;
  int64_t refs = 1;
  bool freed = false;  // freed objects stay behind as tombstones, so a late touch is reported
  std::string label;   // names the object in audit lines, e.g. "picture #3 (4x2 bitmap)"
  explicit Object(ObjectType t) : type(t) {}
  virtual ~Object() = default;
  // Runs once, when the last reference goes: frees pixels, drops references it holds.
  virtual void ReleaseResources() {}
};

// What a CGContextRef points to in this host.
struct BitmapContext {
  uint8_t* data = nullptr;
  size_t width = 0, height = 0, bytesPerRow = 0;
  size_t bitsPerComponent = 8, bitsPerPixel = 32;
  uint32_t alphaInfo = 2;   // 0..7
  uint32_t bitmapInfo = 2;  // alphaInfo | byte-order bits
  // What the queries answer instead, for a picture told to misreport (LockFault).
  std::optional<size_t> reportedWidth, reportedHeight, reportedBytesPerRow;
  bool reportNilData = false;
};

struct PictureObject;
struct GraphicsObject : Object {
  PictureObject* target = nullptr;  // holds a reference to it
  GraphicsObject() : Object(ObjectType::Graphics) {}
};

struct PictureObject : Object {
  PictureObject() : Object(ObjectType::Picture) {}
  bool constructed = true;  // false for a "PluginNewInstance" instance before its Constructor
  Storage storage = Storage::Bitmap;  // Bitmap, Gd or GdPalette once made
  int64_t width = 0, height = 0;
  BitmapContext bitmap;     // Bitmap storage
  gdImagePtr gd = nullptr;  // Gd and GdPalette storage
  bool hasAlphaChannel = false;
  int64_t kind = 2;
  std::optional<int64_t> verticalResolution = 72, horizontalResolution = 72;
  PictureObject* mask = nullptr;                // holds a reference
  PictureObject* bestRepresentation = nullptr;  // holds a reference
  std::set<std::string> withheldProperties, withheldMethods;
  bool refuseLock = false;
  LockFault lockFault;
  std::unique_ptr<gdImage> reportedGd;  // the altered copy a GD lock fault hands over
  std::vector<int> repeatedRow;         // LockFault::repeatedRows: the one row
  std::vector<int*> repeatedRowTable;   // and the table of it
  int64_t lockCount = 0, clearCacheCount = 0;
  std::map<int64_t, int*> nilRows;  // GD rows answered as nil, with their real addresses
  std::vector<BestRepresentationRequest> bestRepresentationRequests;
};

struct SimHost::State {
  std::recursive_mutex mutex;
  HostConfig config;
  Refusals refusals;
  std::map<std::string, int> lookups;
  Registry registry;
  std::vector<std::unique_ptr<Object>> objects;  // every object ever made, in order
  std::unordered_set<const Object*> known;
  std::vector<std::string> errors;
  std::vector<std::string> methodLookups;
  bool pluginStarted = false;
  // HoldLookups: callers held in the resolver, by name, until this many have asked.
  std::mutex holdMutex;
  std::condition_variable held;
  int holdCallers = 0;
  std::map<std::string, int> holdArrivals;
};

// The process's host state; entry points called by the plug-in reach it through here.
SimHost::State& CurrentState();

// Host errors are recorded (never thrown through the plug-in's frames).
void RecordError(const std::string& message);

// The object behind a handle, or nil after recording a host error (unknown handle, freed
// object, wrong type). `where` names the entry point for the message.
Object* LookUpObject(Handle handle, const char* where);
PictureObject* LookUpPicture(Handle handle, const char* where);

Handle HandleOf(Object* object);
Handle Adopt(std::unique_ptr<Object> object);  // registers it with one reference
void AddReference(Object* object);
void DropReference(Object* object, const char* where);  // frees at zero

// Pictures (simhost/Pictures*.cpp): makes an unconstructed instance for "PluginNewInstance".
std::unique_ptr<PictureObject> NewUnconstructedPicture();
// The picture entry points by resolver name, or nil for names they do not cover.
void* PictureEntryPoint(const std::string& resolverName);

}  // namespace simhost
