// The server's JPEG encoder for tests: an 8-bit RGB image compressed by libjpeg.
#pragma once

#include <cstdio>  // before jpeglib.h
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/unit/decoders_compressed/Compressors.h"

// An 8-bit RGB image (r, g, b bytes per pixel).
struct Rgb {
  // Pixels are stored row by row, three bytes each, so px must hold w * h * 3 bytes.
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

// libjpeg writes to a malloc'd memory buffer. The result is copied into a Buf and the buffer
// freed. quality goes to jpeg_set_quality with baseline forced.
inline Buf EncodeJpeg(const Rgb& im, int quality, bool grey = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(im.w);
  c.image_height = static_cast<JDIMENSION>(im.h);
  // Greyscale writes one component per pixel.
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The row buffer always holds three bytes per pixel. Greyscale uses only its first w bytes.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(im.w) * 3);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src = &im.px[static_cast<std::size_t>(c.next_scanline) * im.w * 3];
    if (grey)
      for (int x = 0; x < im.w; x++) row[x] = src[x * 3 + 1];
    else
      row.assign(src, src + static_cast<std::size_t>(im.w) * 3);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  // Copied before the free and destroy, since jpeg_mem_dest owns mem until then.
  Buf out(mem, mem + size);
  std::free(mem);
  jpeg_destroy_compress(&c);
  return out;
}

