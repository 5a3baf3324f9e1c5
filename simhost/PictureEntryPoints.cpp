// The picture services the plug-in reaches through the resolver, and the picture and Graphics
// methods it loads by declaration.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

#include "simhost/Pictures.h"
#include "simhost/RecordLayouts.h"

namespace simhost {

namespace {

// Serves a plug-in's requests for pictures, masks, properties and locked pixel descriptions
// through plain function pointers. The plug-in gets these by name from PictureEntryPoint or, for
// an object's methods, by declaration from ObjectMethod; both first ask whether the host's version
// offers them. The functions behind them take the state's mutex, turn the handle into an object
// and answer nil or 0 when they cannot serve. Misuse is recorded as a host error, whereas refusals
// set up in the state or on a picture stay silent.
const char* const kConstructor = "Constructor(width as integer, height as integer)";
const char* const kBestRepresentation =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";
const char* const kMaskGetter = "Mask(create As Boolean = True) As Picture";
const char* const kMaskSetter = "Mask(assigns newMask As Picture)";
// Declarations are compared character by character, including case, spaces and default values, so
// a changed letter here makes the method impossible to find. This one and the next differ only in
// their numeric types, and a given version offers just one of them.
const char* const kDrawPictureDoubles =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, "
    "sx as Double = 0, sy as Double = 0, sw as Double = -10000, sh as Double = -10000)";
const char* const kDrawPictureIntegers =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, "
    "sx as Integer = 0, sy as Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";

// Recursive because the entry points hold it while LookUpPicture, AddReference and RecordError
// lock it again.
std::recursive_mutex& Mutex() {
  return CurrentState().mutex;
}

// Runs `body`; an allocation that fails gives `fallback`, anything else is a host error.
template <typename T, typename Body>
T Guarded(const char* where, T fallback, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception and so must be caught first. Running out of memory is
    // an answer the plug-in has to cope with, not misuse, so nothing is recorded.
    return fallback;
  } catch (const std::exception& e) {
    RecordError(std::string(where) + ": " + e.what());
    return fallback;
  }
}

// The picture behind `handle` when it is one; other objects give nil without an error.
PictureObject* PictureOrNil(Handle handle, const char* where) {
  // A nil, unknown or freed handle is still recorded by LookUpObject; only a live object of
  // another type passes silently.
  Object* object = LookUpObject(handle, where);
  if (!object || object->type != ObjectType::Picture) return nullptr;
  return static_cast<PictureObject*>(object);
}

// Serves 32-bit pictures only (no alpha channel); other depths give nil.
Handle NewPicture(HostInteger width, HostInteger height, HostInteger depth) {
  std::lock_guard lock(Mutex());
  SimHost::State& state = CurrentState();
  // Both a configured refusal and an unsupported depth give nil without an error, as does a size
  // that the layout's storage cannot serve.
  if (state.refusals.newPicture || depth != 32) return nullptr;
  PictureLayout layout = NativeLayout(state);
  if (!SizeServable(width, height, layout.storage)) return nullptr;
  return Guarded<Handle>("newPicture", nullptr,
                         [&] { return AdoptPicture(MakePicture(layout, width, height, false)); });
}

// A bad handle gives 0 after LookUpPicture has recorded it.
HostInteger PictureGetType(Handle handle) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "PluginPictureGetType");
  return picture ? static_cast<HostInteger>(picture->kind) : 0;
}

// Shared by the old entry point and the Mask method, which differ only in the name put into
// errors. A picture without a mask gives nil unless `create` is nonzero.
Handle GetMask(Handle handle, Bool8 create, const char* where) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, where);
  if (!picture) return nullptr;
  return Guarded<Handle>(where, nullptr, [&]() -> Handle {
    PictureObject* mask = MaskOf(*picture, create != 0);
    if (!mask) return nullptr;
    // The plug-in receives a reference of its own and has to release it; without it, that release
    // would take away the picture's reference to its mask.
    AddReference(mask);
    return HandleOf(mask);
  });
}

Handle GetPictureMask(Handle handle, Bool8 create) {
  return GetMask(handle, create, "REALGetPictureMask");
}

Handle PictureGraphics(Handle handle) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "pluginPictureGraphicsGetter");
  // These three cases give nil without recording anything, since asking for them is not misuse.
  if (!picture || CurrentState().refusals.graphics || !picture->constructed) return nullptr;
  return Guarded<Handle>("pluginPictureGraphicsGetter", nullptr,
                         [&] { return NewGraphics(*picture); });
}

// Fills the caller's record with the native image and its size, and counts one lock. It returns 1
// only when both were done; with 0 the record is untouched and there is nothing to unlock.
Bool8 LockPictureDescription(Handle handle, void* description, uint32_t wanted) {
  using F = records::PictureDescription;
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "REALLockPictureDescription");
  if (!picture) return 0;
  if (!description) {
    RecordError("REALLockPictureDescription with a nil description");
    return 0;
  }
  SimHost::State& state = CurrentState();
  if (!picture->constructed || state.refusals.lockDescription || picture->refuseLock) return 0;
  bool desktop = state.config.app == AppKind::Desktop;
  void* native = nullptr;
  int32_t depth = 0;
  // The wanted type has to fit the kind of application: a desktop host lends its bitmap context
  // and any other host its gd image. Every other combination gives 0.
  if (desktop && wanted == kPictureCGBitmapContext && picture->storage == Storage::Bitmap) {
    native = &picture->bitmap;
    depth = int32_t(picture->bitmap.bitsPerPixel);
  } else if (!desktop && wanted == kPictureGDImagePtr && picture->gd) {
    native = picture->gd;
    // A palette image has one byte per pixel, a true-colour image one int.
    depth = picture->storage == Storage::GdPalette ? 8 : 32;
  } else {
    return 0;
  }
  // A fault changes only what is reported, never the picture itself: with extraWidth 2, a picture
  // 4 pixels wide is described as 6 wide while its rows keep 4.
  const LockFault& fault = picture->lockFault;
  int32_t width = int32_t(picture->width) + fault.extraWidth;
  int32_t height = int32_t(picture->height) + fault.extraHeight;
  if (picture->gd && (fault.paletteRows || fault.notTrueColour || fault.noTrueColourRows ||
                      fault.negativeWidth || fault.repeatedRows)) {
    // A row table whose single entry is null. It is static because the reported image keeps
    // pointing at it after this call returns.
    static unsigned char* const kNoRows[1] = {nullptr};
    // A shallow copy: the struct is new but its row pointers are shared, so the fields can be
    // falsified while the real image stays intact. The picture owns the copy, which keeps the
    // address handed out valid after the return.
    picture->reportedGd = std::make_unique<gdImage>(*picture->gd);
    gdImage& reported = *picture->reportedGd;
    if (fault.paletteRows) reported.pixels = const_cast<unsigned char**>(kNoRows);
    if (fault.notTrueColour) reported.trueColor = 0;
    if (fault.noTrueColourRows) reported.tpixels = nullptr;
    // Sets the field in the copied image and the width in the description together, so both tell
    // the same story.
    if (fault.negativeWidth) reported.sx = width = -1;
    // Comes last and so overrides a width or row table set by the faults above. The picture must
    // have at least one pixel, as its first row is read and its width is a divisor below.
    if (fault.repeatedRows && picture->gd->trueColor && picture->width > 0 && picture->height > 0) {
      std::tie(width, height) = *fault.repeatedRows;
      std::vector<int>& row = picture->repeatedRow;
      // Negative sizes are reported as they are, but the buffers are then simply empty. For a
      // picture 2 wide reported as 5 wide, the row becomes p0 p1 p0 p1 p0.
      row.resize(size_t(std::max(width, 0)));
      for (size_t x = 0; x < row.size(); ++x)
        row[x] = picture->gd->tpixels[0][x % size_t(picture->width)];
      // Every entry points to the same row, so a very tall image costs one pointer per row. The
      // table is built after the row is filled, because resizing could move the row's memory.
      picture->repeatedRowTable.assign(size_t(std::max(height, 0)), row.data());
      reported.sx = width;
      reported.sy = height;
      reported.tpixels = picture->repeatedRowTable.data();
    }
    native = &reported;
  }
  // Type and handle can be falsified on their own, apart from the image they describe: pictureType
  // replaces the wanted type and nilHandle hides the native pointer.
  records::Write<F>(description, F::kType, fault.pictureType.value_or(wanted));
  records::Write<F>(description, F::kHandle, fault.nilHandle ? nullptr : native);
  records::Write<F>(description, F::kWidth, width);
  records::Write<F>(description, F::kHeight, height);
  records::Write<F>(description, F::kDepth, depth);
  records::Write<F>(description, F::kTransparent, Bool8(picture->hasAlphaChannel ? 1 : 0));
  // Counted only once the description is written; Audit reports the picture if the count is still
  // above zero.
  ++picture->lockCount;
  return 1;
}

// An unlock too many is recorded and leaves the count at 0, so it cannot hide a later lock that is
// never undone.
void UnlockPictureDescription(Handle handle) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "unlockPictureDescription");
  if (!picture) return;
  if (picture->lockCount < 1) {
    RecordError("unlockPictureDescription without a lock on picture (" + picture->label + ")");
    return;
  }
  --picture->lockCount;
}

void PictureClearCache(Handle handle) {
  std::lock_guard lock(Mutex());
  if (PictureObject* picture = LookUpPicture(handle, "REALPictureClearCache"))
    ++picture->clearCacheCount;
}

// Integer properties: where the value lives, and whether it can be set.
std::optional<int64_t>* IntegerProperty(PictureObject& picture, const std::string& name,
                                        std::optional<int64_t>& scratch, bool& settable) {
  // Set before any return, so the caller's flag has a value even when the result is nil.
  settable = name == "VerticalResolution" || name == "HorizontalResolution";
  if (picture.withheldProperties.count(name)) return nullptr;
  // The size is copied into the caller's scratch value, so the returned pointer outlives this call
  // but writing through it would not resize the picture. That is why only the resolutions are
  // settable.
  if (name == "Width") return &(scratch = picture.width);
  if (name == "Height") return &(scratch = picture.height);
  if (name == "VerticalResolution") return &picture.verticalResolution;
  if (name == "HorizontalResolution") return &picture.horizontalResolution;
  return nullptr;
}

// Has to run before the name is used, as building a std::string or calling strcmp with a null
// pointer is undefined.
bool CheckName(const char* name, const char* where) {
  if (!name) RecordError(std::string(where) + " with a nil property name");
  return name != nullptr;
}

Bool8 GetPropValueInteger(Handle handle, const char* name, HostInteger* out) {
  std::lock_guard lock(Mutex());
  const char* where = "REALGetPropValueInteger";
  PictureObject* picture = PictureOrNil(handle, where);
  if (!picture || !CheckName(name, where)) return 0;
  std::optional<int64_t> scratch;
  bool settable;
  std::optional<int64_t>* value = IntegerProperty(*picture, name, scratch, settable);
  // An unknown or withheld property and a resolution without a value all give 0 silently. The
  // result address is checked only after this, so a nil address is an error just for a property
  // that could be read.
  if (!value || !value->has_value()) return 0;
  if (!out) {
    RecordError(std::string(where) + " with a nil result address");
    return 0;
  }
  *out = static_cast<HostInteger>(**value);
  return 1;
}

Bool8 GetPropValueBool(Handle handle, const char* name, Bool8* out) {
  std::lock_guard lock(Mutex());
  const char* where = "REALGetPropValueBool";
  PictureObject* picture = PictureOrNil(handle, where);
  if (!picture || !CheckName(name, where)) return 0;
  // HasAlphaChannel is the one Boolean property; other names, or this one when withheld, give 0
  // without an error.
  if (std::strcmp(name, "HasAlphaChannel") != 0 || picture->withheldProperties.count(name))
    return 0;
  if (!out) {
    RecordError(std::string(where) + " with a nil result address");
    return 0;
  }
  *out = picture->hasAlphaChannel ? 1 : 0;
  return 1;
}

Bool8 SetPropValueInteger(Handle handle, const char* name, HostInteger value) {
  std::lock_guard lock(Mutex());
  const char* where = "REALSetPropValueInteger";
  PictureObject* picture = PictureOrNil(handle, where);
  if (!picture || !CheckName(name, where)) return 0;
  std::optional<int64_t> scratch;
  bool settable;
  std::optional<int64_t>* property = IntegerProperty(*picture, name, scratch, settable);
  // A resolution that has no value cannot be given one here either: setting needs a property that
  // exists, holds a value and is settable.
  if (!property || !property->has_value() || !settable) return 0;
  *property = value;
  return 1;
}

// Picture methods.

void Construct(Handle handle, HostInteger width, HostInteger height) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "Picture.Constructor");
  if (!picture) return;
  // A second construction is refused and recorded, so the existing pixels are never replaced.
  if (picture->constructed) {
    RecordError("Picture.Constructor called on constructed picture (" + picture->label + ")");
    return;
  }
  // Sizes below 1 are recorded as misuse; a size that is merely too large for the storage fails
  // silently further down.
  if (width < 1 || height < 1) {
    RecordError("Picture.Constructor with size " + std::to_string(width) + "x" +
                std::to_string(height));
    return;
  }
  PictureLayout layout = NativeLayout(CurrentState());
  if (!SizeServable(width, height, layout.storage)) return;  // stays unconstructed
  // Guarded returns a value, so the body gives a 0 that nobody reads. Unlike newPicture, the
  // constructor makes a picture with an alpha channel, with all pixels starting as transparent
  // black.
  Guarded<int>("Picture.Constructor", 0, [&] {
    picture->hasAlphaChannel = true;
    AllocatePixels(*picture, layout, width, height, Rgba{0, 0, 0, 0});
    return 0;
  });
}

Handle BestRepresentation(Handle handle, HostInteger width, HostInteger height, double scale) {
  std::lock_guard lock(Mutex());
  PictureObject* picture = LookUpPicture(handle, "Picture.BestRepresentation");
  if (!picture) return nullptr;
  // Noted before the refusal is looked at, so the list also holds requests that were answered with
  // nil.
  picture->bestRepresentationRequests.push_back({width, height, scale});
  if (!picture->bestRepresentation || CurrentState().refusals.bestRepresentation) return nullptr;
  // The picture keeps its own reference to the representation; this one is the plug-in's to
  // release.
  AddReference(picture->bestRepresentation);
  return HandleOf(picture->bestRepresentation);
}

Handle MaskGetter(Handle handle, Bool8 create) {
  return GetMask(handle, create, "Picture.Mask");
}

void MaskSetter(Handle handle, Handle maskHandle) {
  std::lock_guard lock(Mutex());
  const char* where = "Picture.Mask assigns";
  PictureObject* picture = LookUpPicture(handle, where);
  if (!picture) return;
  PictureObject* mask = nullptr;
  // A nil handle is a valid assignment and passes nullptr on to ReplaceMask. A bad handle or a
  // mask of another size returns early instead, so the present mask stays.
  if (maskHandle) {
    mask = LookUpPicture(maskHandle, where);
    if (!mask) return;
    if (mask->width != picture->width || mask->height != picture->height) {
      RecordError(std::string(where) + ": a mask of another size than picture (" + picture->label +
                  ")");
      return;
    }
  }
  ReplaceMask(*picture, mask, where);
}

HostProc LoadObjectMethod(Handle handle, const char* declaration) {
  std::lock_guard lock(Mutex());
  if (!declaration) {
    RecordError("REALLoadObjectMethod with a nil declaration");
    return nullptr;
  }
  // Logged before the handle is checked, so lookups that fail are listed too; only a nil
  // declaration is left out.
  CurrentState().methodLookups.push_back(declaration);
  if (!handle) {
    RecordError(std::string("REALLoadObjectMethod on nil for \"") + declaration + "\"");
    return nullptr;
  }
  Object* object = LookUpObject(handle, "REALLoadObjectMethod");
  return object ? reinterpret_cast<HostProc>(ObjectMethod(*object, declaration)) : nullptr;
}

template <typename F>
void* Address(F* function) {
  // Converting a function pointer to void* is conditionally supported in C++ and works on POSIX
  // systems. The type is lost, so the caller must cast back to the exact signature.
  return reinterpret_cast<void*>(function);
}

// What this host's version offers, unless the host is told to offer everything.
bool Offered(const std::string& nameOrDeclaration) {
  const HostConfig& config = CurrentState().config;
  // Without a configured version 0.0 is used, the oldest possible host: it offers
  // REALGetPictureMask and the integer DrawPicture, but not the constructor, BestRepresentation or
  // the Mask getter.
  return config.offerEveryVersion ||
         OfferedByVersion(nameOrDeclaration, config.version.value_or(0.0));
}

}  // namespace

// Old and new forms exclude each other at the boundary: 2018.02 itself has the Double form of
// DrawPicture, while 2020.0 still has REALGetPictureMask and gets the Mask getter only above that.
// Names not listed count as offered, even unknown ones, so the lookup tables have the last word.
bool OfferedByVersion(const std::string& name, double version) {
  if (name == kDrawPictureDoubles) return version >= 2018.02;
  if (name == kDrawPictureIntegers) return version < 2018.02;
  if (name == kMaskGetter) return version > 2020.0;
  if (name == "REALGetPictureMask") return version <= 2020.0;
  if (name == kBestRepresentation) return version >= 2016.0;
  if (name == kConstructor) return version >= 2011.04;
  return true;
}

void* ObjectMethod(Object& object, const std::string& declaration) {
  if (!Offered(declaration)) return nullptr;
  if (object.type == ObjectType::Graphics) {
    // A Graphics object has no list of withheld methods itself; the picture it draws on decides,
    // if it still has one.
    PictureObject* target = static_cast<GraphicsObject&>(object).target;
    if (target && target->withheldMethods.count(declaration)) return nullptr;
    if (declaration == kDrawPictureDoubles) return DrawPictureMethod(true);
    if (declaration == kDrawPictureIntegers) return DrawPictureMethod(false);
    return nullptr;
  }
  auto& picture = static_cast<PictureObject&>(object);
  if (picture.withheldMethods.count(declaration)) return nullptr;
  // Built on first use and shared by all pictures, so what differs between pictures or versions
  // has to be checked before the lookup.
  static const std::map<std::string, void*> methods = {
      {kConstructor, Address(&Construct)},
      {kBestRepresentation, Address(&BestRepresentation)},
      {kMaskGetter, Address(&MaskGetter)},
      {kMaskSetter, Address(&MaskSetter)},
  };
  auto found = methods.find(declaration);
  return found == methods.end() ? nullptr : found->second;
}

void* PictureEntryPoint(const std::string& name) {
  static const std::map<std::string, void*> entryPoints = {
      {"newPicture", Address(&NewPicture)},
      {"PluginPictureGetType", Address(&PictureGetType)},
      {"REALGetPictureMask", Address(&GetPictureMask)},
      {"pluginPictureGraphicsGetter", Address(&PictureGraphics)},
      {"REALLockPictureDescription", Address(&LockPictureDescription)},
      {"unlockPictureDescription", Address(&UnlockPictureDescription)},
      {"REALPictureClearCache", Address(&PictureClearCache)},
      {"REALGetPropValueInteger", Address(&GetPropValueInteger)},
      {"REALGetPropValueBool", Address(&GetPropValueBool)},
      {"REALSetPropValueInteger", Address(&SetPropValueInteger)},
      {"REALLoadObjectMethod", Address(&LoadObjectMethod)},
  };
  auto found = entryPoints.find(name);
  // A name that is missing from the table and one the version does not offer look the same to the
  // plug-in: both give nil.
  return found == entryPoints.end() || !Offered(name) ? nullptr : found->second;
}

}  // namespace simhost
