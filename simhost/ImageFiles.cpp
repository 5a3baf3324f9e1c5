// Pictures loaded from image files and saved to them; the files themselves are read and written
// by simhost/ImageDecoders.cpp and simhost/ImageEncoders.cpp.
#include <mutex>
#include <stdexcept>
#include <string>

#include "simhost/ImageCodecs.h"
#include "simhost/Pictures.h"

namespace simhost {

// The picture takes the layout its PictureSpec asks for (alpha-info code, bits per pixel, padding);
// it has an alpha channel when the PictureSpec says so or when any pixel of the file has alpha.
// The file is decoded and the pixels copied without the host's lock: nothing else holds the new
// picture yet.
Handle SimHost::LoadPicture(const std::string& path, PictureSpec spec, int64_t pixelLimit) {
  RgbaImage image = ReadImageFile(path, pixelLimit);
  spec.width = image.width;
  spec.height = image.height;
  spec.hasAlphaChannel = spec.hasAlphaChannel || image.anyAlpha;
  Handle handle;
  try {
    handle = NewPicture(spec);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(path + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(path + ": not enough memory to decode " + std::to_string(image.width) +
                             " × " + std::to_string(image.height));
  }
  PictureObject* picture;
  {
    std::lock_guard lock(state_->mutex);
    picture = LookUpPicture(handle, "LoadPicture");
  }
  // An opaque colour is the same premultiplied or not.
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    for (int64_t x = 0; x < image.width; ++x, row += 4) {
      Rgba c{row[0], row[1], row[2], row[3]};
      if (c.a == 255)
        WriteStored(*picture, x, y, c);
      else
        WritePixel(*picture, x, y, {c, false});
    }
  }
  return handle;
}

// Straight colours whatever the picture's layout; the mask is not applied.
void SimHost::SavePicture(Handle handle, const std::string& path, ImageFormat format,
                          const WriteOptions& options) {
  RgbaImage image;
  {
    std::lock_guard lock(state_->mutex);
    PictureObject* picture = LookUpPicture(handle, "SavePicture");
    if (!picture || !picture->constructed)
      throw std::runtime_error(path + ": no constructed picture to save");
    image = RgbaImage::Make(picture->width, picture->height);
    for (int64_t y = 0; y < picture->height; ++y) {
      uint8_t* row = image.Row(y);
      for (int64_t x = 0; x < picture->width; ++x, row += 4) {
        Rgba c = ReadStored(*picture, x, y);
        if (c.a != 255) c = Straight({c, IsPremultiplied(*picture)});
        row[0] = c.r, row[1] = c.g, row[2] = c.b, row[3] = c.a;
      }
    }
  }
  WriteImageFile(image, path, format, options);
}

void SimHost::SavePng(Handle handle, const std::string& path) {
  SavePicture(handle, path, ImageFormat::Png);
}

}  // namespace simhost
