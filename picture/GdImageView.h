// The plug-in's read-only view of the gdImage record that console and web hosts hand over.
// Its fields line up with the leading fields of GD 2.x's published record; nothing of GD is
// linked or included.
#pragma once

namespace quillmark {

struct GdImageView {
  unsigned char** pixels;  // palette rows; nil for a true-colour image
  int sx;
  int sy;
  int colorsTotal;
  int red[256];
  int green[256];
  int blue[256];
  int open[256];
  int transparent;
  int* polyInts;
  int polyAllocated;
  void* brush;
  void* tile;
  int brushColorMap[256];
  int tileColorMap[256];
  int styleLength;
  int stylePos;
  int* style;
  int interlace;
  int thick;
  int alpha[256];
  int trueColor;
  int** tpixels;  // true-colour rows: sy rows of sx pixels, alpha << 24 | r << 16 | g << 8 | b
  int alphaBlendingFlag;
};

}  // namespace quillmark
