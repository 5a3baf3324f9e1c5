// GD image records made by the host itself, for builds without libgd: the leading fields of GD
// 2.x's published record, then what this host keeps of its own; rows allocated with malloc, one
// block each, and freed with free, as libgd does. Only what the host uses is here.
#pragma once

struct gdImage {
  unsigned char** pixels;  // palette rows; nil for a true-colour image
  int sx, sy;
  int colorsTotal;
  int red[256], green[256], blue[256], open[256];
  int transparent;
  int* polyInts;
  int polyAllocated;
  gdImage* brush;
  gdImage* tile;
  int brushColorMap[256], tileColorMap[256];
  int styleLength, stylePos;
  int* style;
  int interlace, thick;
  int alpha[256];
  int trueColor;
  int** tpixels;  // true-colour rows: alpha << 24 | red << 16 | green << 8 | blue
  int alphaBlendingFlag;
  // the host's own from here on
  int cx1, cy1, cx2, cy2;  // clipping rectangle, inclusive
};
using gdImagePtr = gdImage*;

// A true-colour image: every pixel 0 (opaque black). Nil when out of memory.
gdImagePtr gdImageCreateTrueColor(int sx, int sy);
// A palette image: every pixel colour 0, no colour allocated yet. Nil when out of memory.
gdImagePtr gdImageCreate(int sx, int sy);
void gdImageDestroy(gdImagePtr image);
// The next free palette entry, or -1 when all 256 are used.
int gdImageColorAllocateAlpha(gdImagePtr image, int r, int g, int b, int a);
// The palette entry of exactly this colour, allocated when missing, else the nearest one.
int gdImageColorResolveAlpha(gdImagePtr image, int r, int g, int b, int a);
