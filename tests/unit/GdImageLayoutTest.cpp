// The plug-in's view of the gdImage record lines up with GD's own declaration.
#include <gd.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "picture/GdImageView.h"

namespace {

using quillmark::GdImageView;

// The plug-in reads GD's images through a cast pointer, so a field at another offset or of another
// size would yield wrong values at run time. Here it stops the build and names the field. The last
// assertion has no semicolon; each use supplies it.
#define SAME_FIELD(field)                                                       \
  static_assert(offsetof(GdImageView, field) == offsetof(gdImageStruct, field), \
                #field " is not where GD keeps it");                            \
  static_assert(sizeof(GdImageView::field) == sizeof(gdImageStruct::field),     \
                #field " differs in size")

SAME_FIELD(pixels);
SAME_FIELD(sx);
SAME_FIELD(sy);
SAME_FIELD(colorsTotal);
SAME_FIELD(red);
SAME_FIELD(green);
SAME_FIELD(blue);
SAME_FIELD(open);
SAME_FIELD(transparent);
SAME_FIELD(polyInts);
SAME_FIELD(polyAllocated);
SAME_FIELD(brush);
SAME_FIELD(tile);
SAME_FIELD(brushColorMap);
SAME_FIELD(tileColorMap);
SAME_FIELD(styleLength);
SAME_FIELD(stylePos);
SAME_FIELD(style);
SAME_FIELD(interlace);
SAME_FIELD(thick);
SAME_FIELD(alpha);
SAME_FIELD(trueColor);
SAME_FIELD(tpixels);
SAME_FIELD(alphaBlendingFlag);

// Checks at run time what the assertions cannot: that the fields hold the expected contents for
// both kinds of image.
TEST(GdImageLayout, ViewReadsARealImage) {
  gdImagePtr image = gdImageCreateTrueColor(7, 3);
  ASSERT_NE(image, nullptr);
  // With blending off, GD stores the colour word as given instead of mixing it with the
  // background, so it can be compared exactly below.
  gdImageAlphaBlending(image, 0);
  gdImageSetPixel(image, 2, 1, gdTrueColorAlpha(1, 2, 3, 100));
  const auto* view = reinterpret_cast<const GdImageView*>(image);
  EXPECT_EQ(view->sx, 7);
  EXPECT_EQ(view->sy, 3);
  EXPECT_NE(view->trueColor, 0);
  EXPECT_EQ(view->pixels, nullptr);
  EXPECT_EQ(view->tpixels, image->tpixels);
  // Rows come first in the table: pixel (2, 1) is tpixels[1][2].
  EXPECT_EQ(view->tpixels[1][2], gdTrueColorAlpha(1, 2, 3, 100));
  EXPECT_EQ(view->alphaBlendingFlag, image->alphaBlendingFlag);
  gdImageDestroy(image);

  // The opposite case: a palette image fills pixels, and its first allocated colour takes index 0.
  gdImagePtr palette = gdImageCreate(4, 4);
  ASSERT_NE(palette, nullptr);
  gdImageColorAllocate(palette, 1, 2, 3);
  view = reinterpret_cast<const GdImageView*>(palette);
  EXPECT_EQ(view->trueColor, 0);
  EXPECT_NE(view->pixels, nullptr);
  EXPECT_EQ(view->colorsTotal, 1);
  EXPECT_EQ(view->red[0], 1);
  gdImageDestroy(palette);
}

}  // namespace
