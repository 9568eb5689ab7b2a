#include "files/shrunk_decode.h"

#include <gif_lib.h>
#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

namespace rd::files {

namespace {

// The averages of a width × height image's pixels in blocks of factor ×
// factor, filled a row at a time in any order. Colour is weighted by alpha
// (the last band, when there are 2 or 4), so that transparent pixels lend
// no colour to their block. The sums are single floats, each added to once
// per row of its block (a run within a row is summed exactly first); at
// factor 1 the pixels are kept as they are.
template <typename Sample>
class BlockAverages {
 public:
  BlockAverages(int width, int height, int bands, int factor)
      : width_(width), height_(height), bands_(bands), factor_(factor), alpha_(bands == 2 || bands == 4) {
    out_.width = (width + factor - 1) / factor;
    out_.height = (height + factor - 1) / factor;
    out_.bands = bands;
    out_.sixteen_bit = sizeof(Sample) == 2;
    const std::size_t samples = static_cast<std::size_t>(out_.width) * out_.height * bands;
    if (factor == 1) {
      out_.pixels.resize(samples * sizeof(Sample));
    } else {
      sums_.resize(samples);
    }
  }

  // Adds `count` pixels of row `y`, the i-th at column x0 + i × step.
  void AddRow(int y, int x0, int step, const Sample* samples, int count) {
    if (factor_ == 1) {
      auto* out = reinterpret_cast<Sample*>(out_.pixels.data()) + static_cast<std::size_t>(y) * width_ * bands_;
      for (int i = 0; i < count; ++i, samples += bands_) {
        std::copy(samples, samples + bands_, out + static_cast<std::size_t>(x0 + i * step) * bands_);
      }
      return;
    }
    float* row = &sums_[static_cast<std::size_t>(y / factor_) * out_.width * bands_];
    int block = x0 / factor_;
    int within = x0 % factor_;
    double run[4] = {0, 0, 0, 0};
    bool pending = false;
    for (int i = 0; i < count; ++i, samples += bands_) {
      if (alpha_) {
        const double alpha = samples[bands_ - 1];
        for (int b = 0; b < bands_ - 1; ++b) run[b] += samples[b] * alpha;
        run[bands_ - 1] += alpha;
      } else {
        for (int b = 0; b < bands_; ++b) run[b] += samples[b];
      }
      pending = true;
      within += step;
      if (within >= factor_) {
        Flush(row + static_cast<std::size_t>(block) * bands_, run);
        pending = false;
        block += within / factor_;
        within %= factor_;
      }
    }
    if (pending) Flush(row + static_cast<std::size_t>(block) * bands_, run);
  }

  // The averages; blocks cut by the right or bottom edge are averaged over
  // the pixels they have.
  ShrunkImage Take() {
    if (factor_ == 1) return std::move(out_);
    out_.pixels.resize(sums_.size() * sizeof(Sample));
    auto* pixel = reinterpret_cast<Sample*>(out_.pixels.data());
    const double top = (1 << (8 * sizeof(Sample))) - 1;
    auto sample = [top](double v) { return static_cast<Sample>(std::clamp(std::round(v), 0.0, top)); };
    const float* sum = sums_.data();
    for (int y = 0; y < out_.height; ++y) {
      const int rows = std::min(factor_, height_ - y * factor_);
      for (int x = 0; x < out_.width; ++x, sum += bands_, pixel += bands_) {
        const double count = static_cast<double>(rows) * std::min(factor_, width_ - x * factor_);
        if (alpha_) {
          const double alpha = sum[bands_ - 1];
          for (int b = 0; b < bands_ - 1; ++b) pixel[b] = alpha > 0 ? sample(sum[b] / alpha) : 0;
          pixel[bands_ - 1] = sample(alpha / count);
        } else {
          for (int b = 0; b < bands_; ++b) pixel[b] = sample(sum[b] / count);
        }
      }
    }
    sums_ = {};
    return std::move(out_);
  }

 private:
  void Flush(float* block, double (&run)[4]) const {
    for (int b = 0; b < bands_; ++b) {
      block[b] += static_cast<float>(run[b]);
      run[b] = 0;
    }
  }

  int width_, height_, bands_, factor_;
  bool alpha_;
  ShrunkImage out_;
  std::vector<float> sums_;
};

// libpng reports errors by a long jump; its message is kept here first.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  std::string error;
  ~PngRead() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) fclose(file);
  }
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  static_cast<std::string*>(png_get_error_ptr(png))->assign(message ? message : "");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The jump lands here: everything with a destructor lives in the caller.
bool ReadPng(PngRead& read, int factor, std::optional<BlockAverages<uint8_t>>& bytes,
             std::optional<BlockAverages<uint16_t>>& words, std::vector<uint8_t>& row) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_structp png = read.png;
  png_infop info = read.info;
  png_init_io(png, read.file);
  png_read_info(png, info);
  const int color_type = png_get_color_type(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_bit_depth(png, info) == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  // No interlace handling: libpng hands over each pass's rows as they are
  // stored, and each pixel goes straight to its block.
  png_read_update_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  const bool sixteen_bit = png_get_bit_depth(png, info) == 16;
  const int bands = png_get_channels(png, info);
  if (sixteen_bit) {
    words.emplace(width, height, bands, factor);
  } else {
    bytes.emplace(width, height, bands, factor);
  }
  row.resize(png_get_rowbytes(png, info));
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const int rows = interlaced ? static_cast<int>(PNG_PASS_ROWS(height, pass)) : height;
    const int columns = interlaced ? static_cast<int>(PNG_PASS_COLS(width, pass)) : width;
    if (rows == 0 || columns == 0) continue;  // libpng skips empty passes too
    const int x0 = interlaced ? PNG_PASS_START_COL(pass) : 0;
    const int step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
    for (int r = 0; r < rows; ++r) {
      png_read_row(png, row.data(), nullptr);
      const int y = interlaced ? static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)) : r;
      if (sixteen_bit) {
        words->AddRow(y, x0, step, reinterpret_cast<const uint16_t*>(row.data()), columns);
      } else {
        bytes->AddRow(y, x0, step, row.data(), columns);
      }
    }
  }
  return true;
}

struct GifRead {
  GifFileType* gif = nullptr;
  ~GifRead() {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};

Status GifFailed(int code) {
  const char* text = GifErrorString(code);
  return Status::Error(text ? text : "GIF error " + std::to_string(code));
}

// The image row of the i-th stored row of an interlaced frame `height`
// rows tall: rows 0, 8, 16... first, then 4, 12..., then 2, 6..., then the
// odd ones.
int InterlacedRow(int i, int height) {
  const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& [start, step] : passes) {
    const int rows = height > start ? (height - start + step - 1) / step : 0;
    if (i < rows) return start + i * step;
    i -= rows;
  }
  return height;  // past the frame: dropped by the caller
}

}  // namespace

Result<ShrunkImage> DecodePngShrunk(const std::string& path, int factor) {
  PngRead read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read.error, OnPngError, OnPngWarning);
  if (read.png) read.info = png_create_info_struct(read.png);
  if (!read.png || !read.info) return Status::Error("out of memory");
  read.file = fopen(path.c_str(), "rb");
  if (!read.file) return Status::Error("cannot open " + path);
  std::optional<BlockAverages<uint8_t>> bytes;
  std::optional<BlockAverages<uint16_t>> words;
  std::vector<uint8_t> row;
  if (!ReadPng(read, std::max(1, factor), bytes, words, row)) return Status::Error(read.error);
  return words ? words->Take() : bytes->Take();
}

Result<ShrunkImage> DecodeGifShrunk(const std::string& path, int factor, int64_t max_frame_pixels) {
  int code = 0;
  GifRead read;
  read.gif = DGifOpenFileName(path.c_str(), &code);
  if (!read.gif) return GifFailed(code);
  GifFileType* gif = read.gif;
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  if (width <= 0 || height <= 0) return Status::Error("GIF canvas of no size");

  // Up to the first frame: its graphic control block says which colour is
  // transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailed(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) return Status::Error("GIF without a frame");
    if (type != EXTENSION_RECORD_TYPE) continue;
    int function = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return GifFailed(gif->Error);
    if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailed(gif->Error);
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailed(gif->Error);
  const GifImageDesc frame = gif->Image;
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours) return Status::Error("GIF frame without colours");
  if (frame.Width <= 0 || frame.Height <= 0 || int64_t{frame.Width} * frame.Height > max_frame_pixels) {
    return Status::Error("GIF frame of " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height));
  }

  // Indexes past the table are drawn black, as nothing says otherwise.
  std::array<std::array<uint8_t, 4>, 256> palette{};
  for (int i = 0; i < 256; ++i) {
    if (i == transparent) continue;
    palette[i] = {0, 0, 0, 255};
    if (i < colours->ColorCount) {
      const GifColorType& c = colours->Colors[i];
      palette[i] = {c.Red, c.Green, c.Blue, 255};
    }
  }
  // The frame's part of the canvas; the rest stays transparent, which adds
  // nothing to the sums (and is zero as kept at factor 1).
  const int left = std::max(0, frame.Left);
  const int right = std::min(width, frame.Left + frame.Width);
  BlockAverages<uint8_t> averages(width, height, 4, std::max(1, factor));
  std::vector<GifPixelType> line(frame.Width);
  std::vector<uint8_t> rgba(static_cast<std::size_t>(frame.Width) * 4);
  for (int i = 0; i < frame.Height; ++i) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return GifFailed(gif->Error);
    const int y = frame.Top + (frame.Interlace ? InterlacedRow(i, frame.Height) : i);
    if (y < 0 || y >= height || left >= right) continue;
    uint8_t* out = rgba.data();
    for (int x = left; x < right; ++x, out += 4) {
      const auto& colour = palette[line[x - frame.Left]];
      std::copy(colour.begin(), colour.end(), out);
    }
    averages.AddRow(y, left, 1, rgba.data(), right - left);
  }
  return averages.Take();
}

}  // namespace rd::files
