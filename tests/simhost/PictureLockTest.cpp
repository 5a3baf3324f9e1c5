// Locking a picture's description: what each kind of host grants for each storage, what it
// fills, refusals that leave the description alone, and the lock accounting.
#include <gd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "PictureFixture.h"
#include "host/CoreGraphics.h"

using namespace simhost;
using namespace picturetest;
using testing::HasSubstr;

namespace {

// Fills the whole record with one byte pattern that matches none of the values the tests expect
// from a granted lock, such as width 3 or transparent 1. A refused lock that stores even a zero
// therefore differs from a fresh Untouched().
REALpictureDescription Untouched() {
  REALpictureDescription d;
  std::memset(&d, 0x5A, sizeof d);
  return d;
}

// Compares whole records instead of naming fields, so a member added to the record later is
// covered without a change here.
bool IsUntouched(const REALpictureDescription& d) {
  REALpictureDescription u = Untouched();
  return std::memcmp(&d, &u, sizeof d) == 0;
}

// Each row gets its own host, because the application kind goes in with the config at
// construction. The table pairs storages with wanted types, and the outcome depends on all three:
// the same Gd picture is granted as a gd image by a Console host and refused by a Desktop one.
TEST(PictureLock, GrantedByHostKindStorageAndType) {
  // Has to come before any host of the test: with no host passed in, StartOnce may build a
  // throwaway one, and hosts are meant to live one after another.
  StartOnce();
  struct Case {
    AppKind app;
    Storage storage;
    uint32_t bitsPerPixel;
    uint32_t wanted;
    bool granted;
    // Depth the description must report. It need not equal bitsPerPixel: the GdPalette row asks
    // for 32 and gets 8. In refused rows the 0 is a filler that is not compared.
    int32_t depth;
  } cases[] = {
      {AppKind::Desktop, Storage::Bitmap, 32, pictureCGBitmapContext, true, 32},
      {AppKind::Desktop, Storage::Bitmap, 24, pictureCGBitmapContext, true, 24},
      {AppKind::Desktop, Storage::Bitmap, 32, pictureGDImagePtr, false, 0},
      {AppKind::Desktop, Storage::Gd, 32, pictureGDImagePtr, false, 0},
      {AppKind::Desktop, Storage::Gd, 32, pictureCGBitmapContext, false, 0},
      {AppKind::Console, Storage::Gd, 32, pictureGDImagePtr, true, 32},
      {AppKind::Console, Storage::GdPalette, 32, pictureGDImagePtr, true, 8},
      {AppKind::Console, Storage::Gd, 32, pictureCGBitmapContext, false, 0},
      {AppKind::Console, Storage::Bitmap, 32, pictureCGBitmapContext, false, 0},
      {AppKind::Web, Storage::Native, 32, pictureGDImagePtr, true, 32},
      {AppKind::None, Storage::Native, 32, pictureGDImagePtr, true, 32},
      {AppKind::Web, Storage::Gd, 32, pictureGDCopy, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "app " << int(c.app) << " storage " << int(c.storage)
                                    << " bpp " << c.bitsPerPixel << " type " << c.wanted);
    HostConfig config;
    config.app = c.app;
    SimHost host(config);
    PictureSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.storage = c.storage;
    spec.bitsPerPixel = c.bitsPerPixel;
    // The expected transparent value of 1 below rests on this; the next test locks a picture
    // without alpha and expects 0.
    spec.hasAlphaChannel = true;
    Handle picture = host.NewPicture(spec);
    REALpictureDescription d = Untouched();
    // An ASSERT, since after an unexpected refusal pictureData would still hold the fill pattern
    // and the casts below would follow it as a pointer.
    ASSERT_EQ(Lock(picture, &d, c.wanted), c.granted ? 1 : 0);
    if (!c.granted) {
      EXPECT_TRUE(IsUntouched(d));
      EXPECT_EQ(host.Info(picture).lockCount, 0);
    } else {
      EXPECT_EQ(d.pictureType, c.wanted);
      EXPECT_EQ(d.width, 3);
      EXPECT_EQ(d.height, 2);
      EXPECT_EQ(d.depth, c.depth);
      EXPECT_EQ(d.transparent, 1);
      // pictureData is an untyped pointer whose real type follows from the wanted picture type, so
      // the cast has to be chosen by it.
      if (c.wanted == pictureCGBitmapContext) {
        auto* context = static_cast<CGContextRef>(d.pictureData);
        // Equal addresses show that the context draws straight into the picture's own rows and not
        // into a copy.
        EXPECT_EQ(CGBitmapContextGetData(context), host.RowAddress(picture, 0));
      } else {
        auto* gd = static_cast<gdImagePtr>(d.pictureData);
        EXPECT_EQ(gd->sx, 3);
        EXPECT_EQ(gd->trueColor, c.storage == Storage::GdPalette ? 0 : 1);
      }
      EXPECT_EQ(host.Info(picture).lockCount, 1);
      // Only the granted branch unlocks, because an unlock without a lock is recorded as a host
      // error.
      Unlock(picture);
    }
    host.Release(picture);
    EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
  }
}

TEST(PictureLock, RefusalsLeaveTheDescriptionAlone) {
  StartOnce();
  SimHost host;
  PictureSpec spec;
  spec.hasAlphaChannel = false;
  Handle picture = host.NewPicture(spec);
  REALpictureDescription d = Untouched();

  host.refusals().lockDescription = true;
  EXPECT_EQ(Lock(picture, &d, pictureCGBitmapContext), 0);
  // Lifted before the next refusal is set, so that the second failed lock can come only from
  // RefuseLock on this picture.
  host.refusals().lockDescription = false;
  host.RefuseLock(picture);
  EXPECT_EQ(Lock(picture, &d, pictureCGBitmapContext), 0);
  host.RefuseLock(picture, false);
  Handle instance = coretest::NewInstance();  // not constructed yet
  EXPECT_EQ(Lock(instance, &d, pictureCGBitmapContext), 0);
  // One check covers all three refusals, as d is not refilled between them.
  EXPECT_TRUE(IsUntouched(d));

  // The same picture now locks, which shows that neither refusal outlives its switch.
  ASSERT_EQ(Lock(picture, &d, pictureCGBitmapContext), 1);
  EXPECT_EQ(d.transparent, 0);
  Unlock(picture);
  host.Release(picture);
  // The qualifier matters: plain Unlock is the fixture's, which calls unlockPictureDescription,
  // and this instance holds no description lock.
  coretest::Unlock(instance);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// Follows the count through 1, 2, 1, 0 and then one unlock too many, which must be reported and
// leave the count at 0 instead of -1.
TEST(PictureLock, LocksNestAndAnUnmatchedUnlockIsAHostError) {
  StartOnce();
  SimHost host;
  Handle picture = host.NewPicture({});
  REALpictureDescription d;
  ASSERT_EQ(Lock(picture, &d, pictureCGBitmapContext), 1);
  ASSERT_EQ(Lock(picture, &d, pictureCGBitmapContext), 1);
  EXPECT_EQ(host.Info(picture).lockCount, 2);
  Unlock(picture);
  // One of the two locks is still held here. Audit reports that as a finding, while Errors stays
  // empty until the unmatched unlock.
  EXPECT_THAT(host.Audit(), testing::Contains(HasSubstr("unbalanced lock")));
  Unlock(picture);
  EXPECT_EQ(host.Info(picture).lockCount, 0);
  EXPECT_TRUE(host.Errors().empty());
  Unlock(picture);
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_THAT(host.Errors()[0], HasSubstr("unlockPictureDescription without a lock"));
  EXPECT_EQ(host.Info(picture).lockCount, 0);
  host.Release(picture);
}

TEST(PictureLock, ClearCacheIsCountedPerPicture) {
  StartOnce();
  SimHost host;
  Handle a = host.NewPicture({}), b = host.NewPicture({});
  auto* clear = EntryPoint<void(Handle)>("REALPictureClearCache");
  clear(a);
  // Two calls for a and one for b tell separate counters from a shared one, which would read 3 for
  // both.
  clear(a);
  clear(b);
  EXPECT_EQ(host.Info(a).clearCacheCount, 2);
  EXPECT_EQ(host.Info(b).clearCacheCount, 1);
  host.Release(a);
  host.Release(b);
}

TEST(PictureLock, NilRowsAnswerNilThroughTheRowTableOnly) {
  StartOnce();
  HostConfig config;
  config.app = AppKind::Console;
  SimHost host(config);
  for (Storage storage : {Storage::Gd, Storage::GdPalette}) {
    Handle picture = host.NewPicture({.width = 2, .height = 3, .storage = storage});
    // Taken before the row is hidden, to prove later that the host still has the same memory.
    uint8_t* real = host.RowAddress(picture, 1);
    host.SetNilRow(picture, 1);
    REALpictureDescription d;
    ASSERT_EQ(Lock(picture, &d, pictureGDImagePtr), 1);
    auto* gd = static_cast<gdImagePtr>(d.pictureData);
    // gd keeps the rows of a true-colour image in tpixels and those of a palette image in pixels,
    // so the table to look at depends on the storage.
    if (storage == Storage::Gd) {
      EXPECT_EQ(gd->tpixels[1], nullptr);
      EXPECT_NE(gd->tpixels[2], nullptr);
    } else {
      EXPECT_EQ(gd->pixels[1], nullptr);
    }
    Unlock(picture);
    // The host itself still reaches the row, and frees it with the picture.
    EXPECT_EQ(host.RowAddress(picture, 1), real);
    host.SetPixel(picture, 1, 1, {1, 2, 3, 255});
    EXPECT_EQ(host.GetPixel(picture, 1, 1), (Rgba{1, 2, 3, 255}));
    host.Release(picture);
  }
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

}  // namespace
