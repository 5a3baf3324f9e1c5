// An emulated Xojo host: resolves the plug-in interface by name, keeps reference-counted
// objects, serves desktop pictures as bitmap contexts and console/web pictures as GD images,
// and calls the plug-in's registered methods from their declarations.
//
// One host per process: the plug-in's process-wide state lives as long as the process, as it
// does in a real host, so each host configuration runs in a process of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "simhost/HostInterface.h"
#include "simhost/ImageCodecs.h"

namespace simhost {

enum class AppKind { Desktop, Console, Web, None };

struct HostConfig {
  std::optional<double> version = 2025.01;  // empty: "REALGetRBVersion" is withheld
  AppKind app = AppKind::Desktop;
  uint32_t desktopAlphaInfo = 2;   // layout of every bitmap the desktop host makes
  std::set<std::string> withheld;  // resolver names the host does not answer
  // Host methods and entry points that came or went with a version (the DrawPicture forms, the
  // Mask getter method, "REALGetPictureMask", BestRepresentation, the Picture constructor) are
  // offered only by hosts of the versions that have them; true offers every one of them.
  bool offerEveryVersion = false;
};

// Whether a host of `version` (0.0 when it does not tell) offers the host method with this
// declaration or the entry point of this resolver name; names that no version decides give true.
bool OfferedByVersion(const std::string& nameOrDeclaration, double version);

// Host services told to refuse; may be changed at any time.
struct Refusals {
  bool newPicture = false;          // "newPicture" returns nil
  bool newInstance = false;         // "PluginNewInstance" returns nil
  bool lockDescription = false;     // every "REALLockPictureDescription" returns false
  bool graphics = false;            // "pluginPictureGraphicsGetter" returns nil
  bool bestRepresentation = false;  // BestRepresentation returns nil
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // a: 255 opaque
  bool operator==(const Rgba&) const = default;
};

enum class Storage {
  Native,     // what the host's application kind makes: bitmap on desktop, GD otherwise
  Bitmap,     // bitmap context
  Gd,         // true-colour GD image
  GdPalette,  // palette GD image
};

struct PictureSpec {
  int64_t width = 1;
  int64_t height = 1;
  Storage storage = Storage::Native;
  // bitmap: alpha-info code 0..7, default the host's; byte layouts in simhost/Pictures.h
  std::optional<uint32_t> alphaInfo;
  uint32_t bitsPerPixel = 32;  // bitmap: 32 or 24
  int64_t rowPadding = 0;      // bitmap: bytes per row beyond 4 x width
  uint32_t byteOrderBits = 0;  // bitmap: OR-ed into the bitmap-info word
  bool hasAlphaChannel = false;
  int64_t kind = 2;                                  // what "PluginPictureGetType" reports
  std::optional<int64_t> verticalResolution = 72;    // empty: property missing
  std::optional<int64_t> horizontalResolution = 72;  // empty: property missing
};

// How "REALLockPictureDescription" misreports one picture (SimHost::SetLockFault), so that every
// check of a plug-in's lock paths can be reached. A lock still succeeds and is counted.
struct LockFault {
  std::optional<uint32_t> pictureType;      // reported instead of the type asked for
  bool nilHandle = false;                   // the native handle reported nil
  int32_t extraWidth = 0, extraHeight = 0;  // added to the description's width and height
  // GD images: the record handed over is a copy of the image's with these changes.
  bool paletteRows = false;       // a palette row table besides the true-colour one
  bool notTrueColour = false;     // trueColor 0
  bool noTrueColourRows = false;  // no true-colour row table
  bool negativeWidth = false;     // sx and the description's width -1
  // Reported this large, every row the image's first row repeated: huge images without the
  // memory (the rows of a GD image are reached through its row table).
  std::optional<std::pair<int32_t, int32_t>> repeatedRows;  // width, height
  // Bitmap contexts: what the CoreGraphics queries answer instead of the truth.
  std::optional<size_t> contextWidth, contextHeight, contextBytesPerRow;
  bool nilContextData = false;
};

// One call of a picture's "BestRepresentation" method, with its arguments.
struct BestRepresentationRequest {
  int64_t width = 0, height = 0;
  double scale = 0;
  bool operator==(const BestRepresentationRequest&) const = default;
};

struct PictureInfo {
  int64_t width = 0, height = 0;
  Storage storage = Storage::Native;
  uint32_t alphaInfo = 0;  // bitmap only
  uint32_t bitsPerPixel = 32;
  int64_t rowBytes = 0;  // bitmap only
  bool hasAlphaChannel = false;
  int64_t kind = 2;
  std::optional<int64_t> verticalResolution, horizontalResolution;
  Handle mask = nullptr;
  int64_t lockCount = 0;        // description locks held now
  int64_t clearCacheCount = 0;  // "REALPictureClearCache" calls so far
  std::vector<BestRepresentationRequest> bestRepresentationRequests;  // in order
};

// An argument or result of a registered method. Nil pictures are Handle{nullptr}.
using Value = std::variant<std::monostate, int64_t, double, bool, uint32_t, Handle>;

struct Parameter {
  std::string name;
  std::string type;  // as declared, e.g. "integer", "picture"
  bool assigns = false;
};

struct RegisteredMethod {
  std::string declaration;
  uint32_t flags = 0;
  void* function = nullptr;
  void* setter = nullptr;
  // parsed from the declaration
  std::string name;
  std::vector<Parameter> parameters;  // an "extends" parameter first, when there is one
  std::string returnType;             // empty for none
  bool extends = false;
};

struct RegisteredProperty {
  std::string name, type;
  uint32_t flags = 0;
  void* getter = nullptr;
  void* setter = nullptr;
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct Registry {
  enum class Kind { None, ClassExtension, Module } kind = Kind::None;
  std::string name;
  uint32_t version = 0;
  uint32_t flags = 0;
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredMethod> sharedMethods;
  std::vector<RegisteredProperty> properties;
  std::vector<RegisteredProperty> sharedProperties;  // class: shared; module: its properties
  std::optional<int32_t> pluginVersion;              // from "RegisterPluginVersion"
  int registrations = 0;                             // calls of the two register entry points
};

// A host error: something a real host would crash or corrupt on.
class HostError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SimHost {
 public:
  explicit SimHost(HostConfig config = {});
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  static SimHost& Current();  // the process's host

  const HostConfig& config() const;
  Refusals& refusals();
  void Withhold(const std::string& resolverName);  // from now on
  void Offer(const std::string& resolverName);     // undoes Withhold
  int LookupCount(const std::string& resolverName) const;
  // From now on the first `callers` look-ups of each name wait in the resolver until all of them
  // have been made, so that first uses of an entry point overlap on every run (0: never wait).
  // Every caller must then ask for the same names.
  void HoldLookups(int callers);

  // The plug-in. REALPluginMain runs once per process.
  void LoadPlugin(const std::string& path);  // dlopen, dlsym("REALPluginMain"), call it
  void StartPlugin(PluginMain entry, bool withResolver = true);
  const Registry& registry() const;

  // Calls a registered method by name as a host program does: Call("CompareZRV", {pic, other,
  // int64_t{5}}). The receiver comes first. Checks the arguments against the declaration and
  // throws HostError when they do not fit or no such method is registered. A picture result
  // carries one reference, owned by the caller.
  Value Call(const std::string& method, const std::vector<Value>& arguments);
  bool GetDebugging();  // the module's shared property; throws HostError when not registered
  void SetDebugging(bool on);

  // Pictures. Each returned handle carries one reference owned by the caller.
  // A new picture is opaque white without alpha channel, transparent black with one.
  Handle NewPicture(const PictureSpec& spec);
  // Loads PNG, JPEG, GIF, BMP or WebP into a 32-bit picture of the host's kind (the PictureSpec
  // gives storage, layout and properties; its size is ignored). Throws std::runtime_error with
  // the file's name on a file that ReadImageFile refuses (simhost/ImageCodecs.h). It has an
  // alpha channel when the PictureSpec says so or any pixel of the file has alpha. A pixel limit
  // above 0 refuses larger pictures by their header (PixelLimitError).
  Handle LoadPicture(const std::string& path, PictureSpec spec = {}, int64_t pixelLimit = 0);
  // Writes the picture's straight colours; throws std::runtime_error.
  void SavePicture(Handle picture, const std::string& path, ImageFormat format,
                   const WriteOptions& options = {});
  void SavePng(Handle picture, const std::string& path);
  PictureInfo Info(Handle picture) const;
  // Colours as stored (premultiplied layouts keep premultiplied colours); alpha as 8 bits,
  // 255 opaque (GD's 7-bit alpha is widened and narrowed as for files). Filler bytes read 255.
  Rgba GetPixel(Handle picture, int64_t x, int64_t y) const;
  void SetPixel(Handle picture, int64_t x, int64_t y, Rgba colour);
  uint8_t* RowAddress(Handle picture, int64_t y);  // raw memory of row y
  void SetMask(Handle picture, Handle mask);       // the picture takes its own reference
  void SetBestRepresentation(Handle picture, Handle best);
  void WithholdProperty(Handle picture, const std::string& name);
  void WithholdMethod(Handle picture, const std::string& declaration);
  void RefuseLock(Handle picture, bool refuse = true);
  void SetLockFault(Handle picture, const LockFault& fault);  // LockFault{} ends it
  void SetNilRow(Handle gdPicture, int64_t y);  // the GD row table answers nil for row y

  // References.
  void Retain(Handle object);
  void Release(Handle object);
  int64_t RefCount(Handle object) const;  // 0 for a freed object

  // Every declaration "REALLoadObjectMethod" was asked for, in order.
  std::vector<std::string> MethodLookups() const;

  // Accounting: host errors so far (over-release, a freed object touched, an unlock without a
  // lock, ...), then every object still referenced and every description lock still held.
  std::vector<std::string> Errors() const;
  std::vector<std::string> Audit() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Captures what the process writes to standard error (the plug-in's log copy) while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string Text();  // what was written so far
 private:
  int savedFd_ = -1;
  std::string path_;
};

}  // namespace simhost
