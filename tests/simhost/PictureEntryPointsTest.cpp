// The picture services and methods as the plug-in reaches them: new pictures, the two-argument
// constructor, properties, masks, best representations and loading methods by declaration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "PictureFixture.h"

using namespace simhost;
using namespace picturetest;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Runs NewPicture under each kind of application: the desktop gets a bitmap, the others a GD
// image. The alpha info set in the config is compared for the bitmap only.
TEST(PictureEntryPoints, NewPictureIsTheHostsKindOpaqueWhiteWithOneReference) {
  StartOnce();
  struct Case {
    AppKind app;
    Storage storage;
  } cases[] = {{AppKind::Desktop, Storage::Bitmap},
               {AppKind::Console, Storage::Gd},
               {AppKind::Web, Storage::Gd},
               {AppKind::None, Storage::Gd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.app));
    HostConfig config;
    config.app = c.app;
    config.desktopAlphaInfo = 4;
    SimHost host(config);
    Handle picture = NewPicture(3, 2);
    ASSERT_NE(picture, nullptr);
    PictureInfo info = host.Info(picture);
    EXPECT_EQ(info.storage, c.storage);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_FALSE(info.hasAlphaChannel);
    if (c.storage == Storage::Bitmap) EXPECT_EQ(info.alphaInfo, 4u);
    // The caller owns the single reference, so one Release is enough to free the picture.
    EXPECT_EQ(host.RefCount(picture), 1);
    EXPECT_EQ(host.GetPixel(picture, 2, 1), (Rgba{255, 255, 255, 255}));
    host.Release(picture);
  }
}

// Each refusal is a null handle. The closing audit shows that refused calls count neither as
// errors nor as leftovers.
TEST(PictureEntryPoints, NewPictureRefusesWhatItCannotServe) {
  StartOnce();
  SimHost host;
  EXPECT_EQ(NewPicture(0, 5), nullptr);
  EXPECT_EQ(NewPicture(5, 0), nullptr);
  EXPECT_EQ(NewPicture(-1, -1), nullptr);
  // 65536 * 16385 * 4 bytes is 4 GiB plus 262144 bytes, which is one row too many.
  EXPECT_EQ(NewPicture(65536, 16385), nullptr);  // just over 4 GiB of pixels
  constexpr HostInteger kLargest = std::numeric_limits<HostInteger>::max();
  EXPECT_EQ(NewPicture(kLargest, kLargest), nullptr);
  // Even with a single row, the width times 4 bytes doesn't fit a HostInteger, so a size check
  // that wrapped around could let this through.
  EXPECT_EQ(NewPicture(kLargest, 1), nullptr);
  // A 1x1 picture fails only because of this switch. It has to be cleared again before the large
  // picture below.
  host.refusals().newPicture = true;
  EXPECT_EQ(NewPicture(1, 1), nullptr);
  host.refusals().newPicture = false;
#if !QUILLMARK_SANITIZED
  Handle big = NewPicture(16384, 16384);  // 1 GiB, as the plug-in's tests make
  ASSERT_NE(big, nullptr);
  // The last pixel of the last row shows that the fill reaches the end of the memory.
  EXPECT_EQ(host.GetPixel(big, 16383, 16383), (Rgba{255, 255, 255, 255}));
  host.Release(big);
#endif
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// The constructor turns an existing instance into a picture in place. Unlike the pictures of
// NewPicture, the result has an alpha channel and starts out transparent.
TEST(PictureEntryPoints, ConstructorMakesAnInstanceAPictureWithAlphaChannel) {
  StartOnce();
  for (AppKind app : {AppKind::Desktop, AppKind::Console}) {
    HostConfig config;
    config.app = app;
    config.desktopAlphaInfo = 1;
    SimHost host(config);
    Handle instance = coretest::NewInstance();
    // The method is loaded from the instance before it is a picture, so the lookup can't depend on
    // picture data.
    auto* construct = Method<void(Handle, HostInteger, HostInteger)>(instance, kConstructor);
    ASSERT_NE(construct, nullptr);
    construct(instance, 4, 3);
    PictureInfo info = host.Info(instance);
    EXPECT_EQ(info.storage, app == AppKind::Desktop ? Storage::Bitmap : Storage::Gd);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 3);
    EXPECT_TRUE(info.hasAlphaChannel);
    if (app == AppKind::Desktop) EXPECT_EQ(info.alphaInfo, 1u);
    EXPECT_EQ(host.GetPixel(instance, 3, 2).a, 0);  // transparent
    EXPECT_TRUE(host.Errors().empty());
    construct(instance, 4, 3);  // twice is a fault
    EXPECT_THAT(host.Errors(), ElementsAre(HasSubstr("constructed picture")));
    coretest::Unlock(instance);
    // The second construct call leaves its error in the audit. A count of 1 also shows that the
    // instance itself was given back.
    EXPECT_EQ(host.Audit().size(), 1u);  // the error only
  }
}

// Reads and writes properties by name. A read fails for a missing or withheld property, a wrong
// type, a wrong spelling or an object that isn't a picture.
TEST(PictureEntryPoints, PropertiesByNameWithheldAndMissing) {
  StartOnce();
  SimHost host;
  PictureSpec spec;
  spec.width = 7;
  spec.height = 5;
  spec.hasAlphaChannel = true;
  spec.verticalResolution = 300;
  spec.horizontalResolution = std::nullopt;  // missing
  Handle picture = host.NewPicture(spec);
  auto* getInteger =
      EntryPoint<RBBoolean(Handle, const char*, HostInteger*)>("REALGetPropValueInteger");
  auto* getBool = EntryPoint<RBBoolean(Handle, const char*, RBBoolean*)>("REALGetPropValueBool");
  auto* setInteger =
      EntryPoint<RBBoolean(Handle, const char*, HostInteger)>("REALSetPropValueInteger");

  struct Case {
    const char* name;
    RBBoolean found;
    // What the variable holds after the read; -1 is its starting value, so a failed read must
    // leave it alone.
    int64_t value;
    RBBoolean settable;
  } integers[] = {
      {"Width", 1, 7, 0},
      {"Height", 1, 5, 0},
      {"VerticalResolution", 1, 300, 1},
      {"HorizontalResolution", 0, -1, 0},
      {"HasAlphaChannel", 0, -1, 0},  // a Boolean
      {"Depth", 0, -1, 0},
      {"width", 0, -1, 0},  // names are exact
  };
  for (const Case& c : integers) {
    SCOPED_TRACE(c.name);
    HostInteger value = -1;
    EXPECT_EQ(getInteger(picture, c.name, &value), c.found);
    EXPECT_EQ(value, c.value);
    // The write comes after the read, so the read still sees the spec's 300. VerticalResolution
    // alone accepts the 150, which is read back below.
    EXPECT_EQ(setInteger(picture, c.name, 150), c.settable);
  }
  HostInteger value = 0;
  EXPECT_EQ(getInteger(picture, "VerticalResolution", &value), 1);
  EXPECT_EQ(value, 150);
  EXPECT_EQ(host.Info(picture).verticalResolution, 150);

  // Neither 0 nor 1, so a flag the call didn't write can be told from an answer.
  RBBoolean flag = -1;
  EXPECT_EQ(getBool(picture, "HasAlphaChannel", &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(getBool(picture, "Width", &flag), 0);

  // Both properties were readable above, so the failures below come from the withholding alone.
  host.WithholdProperty(picture, "HasAlphaChannel");
  host.WithholdProperty(picture, "Width");
  flag = -1;
  EXPECT_EQ(getBool(picture, "HasAlphaChannel", &flag), 0);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(getInteger(picture, "Width", &value), 0);

  Handle graphics = Graphics(picture);  // not a picture: no properties
  EXPECT_EQ(getInteger(graphics, "Width", &value), 0);
  EXPECT_EQ(setInteger(graphics, "VerticalResolution", 1), 0);
  coretest::Unlock(graphics);
  host.Release(picture);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// Methods and entry points that came or went with a version, just before and at the change.
TEST(PictureEntryPoints, AHostOffersWhatItsVersionOffers) {
  StartOnce();
  struct Case {
    const char* what;  // declaration, or resolver name
    bool onGraphics;   // a Graphics method
    bool entryPoint;
    // Without a version the host offers the drawing method with integers and not the one with
    // doubles, as it does at 2018.01.
    std::optional<double> version;
    bool offered;
  } cases[] = {
      {kDrawDoubles, true, false, 2018.01, false},
      {kDrawDoubles, true, false, 2018.02, true},
      {kDrawIntegers, true, false, 2018.01, true},
      {kDrawIntegers, true, false, 2018.02, false},
      {kDrawIntegers, true, false, std::nullopt, true},
      {kDrawDoubles, true, false, std::nullopt, false},
      {kMaskGetter, false, false, 2020.0, false},
      {kMaskGetter, false, false, 2020.01, true},
      {"REALGetPictureMask", false, true, 2020.0, true},
      {"REALGetPictureMask", false, true, 2020.01, false},
      {kBest, false, false, 2015.04, false},
      {kBest, false, false, 2016.0, true},
      {kConstructor, false, false, 2011.03, false},
      {kConstructor, false, false, 2011.04, true},
      {kMaskSetter, false, false, 2010.0, true},
      {kMaskSetter, false, false, 2025.01, true},
  };
  for (const Case& c : cases) {
    // Each case runs twice. With every version's methods offered, those that are gone or yet to
    // come at the given version must be found too.
    for (bool every : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + " on " +
                   (c.version ? std::to_string(*c.version) : "no version") +
                   (every ? ", every version's offered" : ""));
      SimHost host({.version = c.version, .offerEveryVersion = every});
      Handle picture = host.NewPicture({});
      bool found;
      // Entry points come from the resolver and need no object; methods are looked up on the
      // object that has them, the picture or its Graphics.
      if (c.entryPoint) {
        found = coretest::gResolver(c.what) != nullptr;
      } else if (c.onGraphics) {
        Handle g = Graphics(picture);
        found = LoadMethod(g, c.what) != nullptr;
        // The Graphics object holds a reference to the picture, so it has to go for the Release
        // below to free the picture and the audit to stay empty.
        coretest::Unlock(g);
      } else {
        found = LoadMethod(picture, c.what) != nullptr;
      }
      // REALGetPictureMask at 2020.01, for example, is missing in the first run and found in the
      // second.
      EXPECT_EQ(found, every || c.offered);
      host.Release(picture);
      EXPECT_TRUE(host.Audit().empty());
    }
  }
}

// newPicture makes 32-bit pictures without alpha channel and refuses other depths.
TEST(PictureEntryPoints, NewPictureServesDepth32Only) {
  StartOnce();
  for (AppKind app : {AppKind::Desktop, AppKind::Console}) {
    SimHost host({.app = app});
    Handle picture = NewPicture(3, 2, 32);
    ASSERT_NE(picture, nullptr);
    const PictureInfo info = host.Info(picture);
    EXPECT_EQ(info.bitsPerPixel, 32u);
    EXPECT_EQ(info.storage, app == AppKind::Desktop ? Storage::Bitmap : Storage::Gd);
    EXPECT_FALSE(info.hasAlphaChannel);
    host.Release(picture);
    // The neighbours 31 and 33 and the negative -32 catch a check that rounds, compares by range
    // or drops the sign. A refused depth is answered with null and records no error.
    for (int64_t depth : {0, 1, 8, 16, 24, 31, 33, 64, -32}) {
      EXPECT_EQ(NewPicture(3, 2, depth), nullptr) << depth;
    }
    EXPECT_TRUE(host.Audit().empty());
    EXPECT_TRUE(host.Errors().empty());
  }
}

// Follows one mask by its reference count: the picture holds one reference while the mask is on,
// and each getter call that returns the mask adds one for the caller.
TEST(PictureEntryPoints, MaskIsReadCreatedTakenOffAndPutBack) {
  StartOnce();
  SimHost host({.offerEveryVersion = true});  // the entry point and the getter method
  Handle picture = host.NewPicture({.width = 2, .height = 2});
  // With false, asking for a mask that isn't there returns null and must not create one; the
  // getter method called with 0 does the same.
  EXPECT_EQ(GetMask(picture, false), nullptr);
  auto* getter = Method<Handle(Handle, RBBoolean)>(picture, kMaskGetter);
  auto* setter = Method<void(Handle, Handle)>(picture, kMaskSetter);
  ASSERT_NE(getter, nullptr);
  ASSERT_NE(setter, nullptr);
  EXPECT_EQ(getter(picture, 0), nullptr);

  Handle mask = getter(picture, 1);  // made: all black, everything shows
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(host.Info(picture).mask, mask);
  EXPECT_EQ(host.RefCount(mask), 2);  // the picture's and ours
  EXPECT_EQ(host.GetPixel(mask, 1, 1), (Rgba{0, 0, 0, 255}));
  // The entry point returns the mask the getter method made, with a reference of its own: 2
  // becomes 3, and the Unlock below brings it back to 2.
  EXPECT_EQ(GetMask(picture, false), mask);
  EXPECT_EQ(host.RefCount(mask), 3);
  coretest::Unlock(mask);

  // Only the picture's reference goes, 2 to 1. Ours keeps the mask alive so that it can be put
  // back.
  setter(picture, nullptr);  // off
  EXPECT_EQ(host.Info(picture).mask, nullptr);
  EXPECT_EQ(host.RefCount(mask), 1);
  setter(picture, mask);  // back on
  EXPECT_EQ(host.Info(picture).mask, mask);
  EXPECT_EQ(host.RefCount(mask), 2);

  Handle small = host.NewPicture({.width = 1, .height = 1});
  // A 1x1 mask on a 2x2 picture is refused with an error, and the mask already there stays on.
  setter(picture, small);
  EXPECT_THAT(host.Errors(), ElementsAre(HasSubstr("another size")));
  EXPECT_EQ(host.Info(picture).mask, mask);

  // Gives up our reference first, so the picture's is the last one and releasing the picture frees
  // the mask.
  coretest::Unlock(mask);
  host.Release(small);
  host.Release(picture);  // drops its mask too
  EXPECT_EQ(host.RefCount(mask), 0);
  // The one entry is the size error from above.
  EXPECT_EQ(host.Audit().size(), 1u);
}

// The host answers with the representation set for the picture, whatever size is asked for, and
// logs each request with its arguments.
TEST(PictureEntryPoints, BestRepresentationAnswersWhatWasSetAndRecordsTheCall) {
  StartOnce();
  SimHost host;
  Handle picture = host.NewPicture({.width = 2, .height = 2, .kind = 0});
  Handle best = host.NewPicture({.width = 8, .height = 8});
  auto* bestOf = Method<Handle(Handle, HostInteger, HostInteger, double)>(picture, kBest);
  ASSERT_NE(bestOf, nullptr);
  EXPECT_EQ(EntryPoint<HostInteger(Handle)>("PluginPictureGetType")(picture), 0);

  EXPECT_EQ(bestOf(picture, 2, 2, 4.0), nullptr);  // none set
  // The picture takes a reference of its own, next to the test's.
  host.SetBestRepresentation(picture, best);
  EXPECT_EQ(host.RefCount(best), 2);
  // The caller gets one more reference, which the Unlock at the end gives back.
  Handle got = bestOf(picture, 2, 3, 4.0);
  EXPECT_EQ(got, best);
  EXPECT_EQ(host.RefCount(best), 3);
  // A representation is still set, so the null below comes from the refusal.
  host.refusals().bestRepresentation = true;
  EXPECT_EQ(bestOf(picture, 5, 6, 2.5), nullptr);
  // The log holds all three calls in order, including the two answered with null.
  EXPECT_THAT(
      host.Info(picture).bestRepresentationRequests,
      ElementsAre(BestRepresentationRequest{2, 2, 4.0}, BestRepresentationRequest{2, 3, 4.0},
                  BestRepresentationRequest{5, 6, 2.5}));
  // The count of best goes from 3 to 2 here, to 1 with its own Release and to 0 when the picture
  // goes.
  coretest::Unlock(got);
  host.Release(best);
  host.Release(picture);
  EXPECT_EQ(host.RefCount(best), 0);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// A declaration is matched character by character, and only on the kind of object that has the
// method.
TEST(PictureEntryPoints, MethodsAreFoundByTheirExactDeclarationOnly) {
  StartOnce();
  SimHost host({.offerEveryVersion = true});
  Handle picture = host.NewPicture({});
  Handle graphics = Graphics(picture);
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(host.RefCount(picture), 2);  // the Graphics object holds one

  std::string oneOff = kBest;
  // A change of case in one parameter name is enough to miss. kBest has to contain "scale", or the
  // index would lie outside the string.
  oneOff[oneOff.find("scale")] = 'S';
  std::string drawOneOff = kDrawDoubles;
  // Replaces the last character and keeps the length, so a comparison that stops short of the end
  // would be caught.
  drawOneOff.back() = ' ';
  struct Case {
    Handle object;
    std::string declaration;
    bool found;
  } cases[] = {
      {picture, kConstructor, true},
      {picture, kBest, true},
      {picture, kMaskGetter, true},
      {picture, kMaskSetter, true},
      {picture, oneOff, false},
      {picture, kDrawDoubles, false},  // Graphics methods only on Graphics
      {graphics, kDrawDoubles, true},
      {graphics, kDrawIntegers, true},
      {graphics, drawOneOff, false},
      {graphics, kMaskGetter, false},
  };
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    EXPECT_EQ(LoadMethod(c.object, c.declaration.c_str()) != nullptr, c.found);
    asked.push_back(c.declaration);
  }
  // The log lists misses as well as hits, in call order. It is compared here because the lookups
  // below would add to it.
  EXPECT_EQ(host.MethodLookups(), asked);

  host.WithholdMethod(picture, kMaskGetter);
  // The Graphics object already exists at this point, so withholding must take effect at the
  // lookup and not when the object is made.
  host.WithholdMethod(picture, kDrawIntegers);  // applies to the picture's Graphics
  EXPECT_EQ(LoadMethod(picture, kMaskGetter), nullptr);
  EXPECT_EQ(LoadMethod(graphics, kDrawIntegers), nullptr);
  // Withholding goes by declaration: the other drawing method is still found.
  EXPECT_NE(LoadMethod(graphics, kDrawDoubles), nullptr);

  host.refusals().graphics = true;
  EXPECT_EQ(Graphics(picture), nullptr);
  coretest::Unlock(graphics);
  // The count is back at 1, so the refused Graphics call left no reference behind on the picture.
  EXPECT_EQ(host.RefCount(picture), 1);
  host.Release(picture);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

}  // namespace
