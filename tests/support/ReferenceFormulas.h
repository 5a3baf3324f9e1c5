// The grey and brightness formulas written out plainly, for tests to check the plug-in against.
#pragma once

namespace reference {

// The brightness of (r, g, b) by mode 0 to 3: the grey level before truncation.
inline double Brightness(int mode, int r, int g, int b) {
  switch (mode) {
    case 0:
      return (2 * r + 3 * g + b) / 6;
    case 1:
      return (3 * r + 4 * g + b) >> 3;
    case 2: {
      volatile double red = r * 0.2126, green = g * 0.7152, blue = b * 0.0722;
      volatile double sum = red + green;
      return sum + blue;
    }
    default: {
      volatile double red = r * 0.299, green = g * 0.587, blue = b * 0.114;
      volatile double sum = red + green;
      return sum + blue;
    }
  }
}

// The grey level of (r, g, b) by mode 0 to 3: the brightness truncated toward zero.
inline int GreyLevel(int mode, int r, int g, int b) {
  return static_cast<int>(Brightness(mode, r, g, b));
}

}  // namespace reference
