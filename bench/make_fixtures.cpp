// Writes a folder of benchmark PDFs for the corpus runner:
//
//     make_fixtures DIR
//     make_fixtures --photos DIR
//     make_fixtures --book DIR
//     make_fixtures --posters DIR
//     make_fixtures --manual DIR
//
// Each file stands for one kind of document the engine meets: text, photos, scans, soft masks,
// the extras it strips, files already written with object streams, encryption and damage.
//
// With --photos it writes image-heavy files instead: A4 pages, each with one 2480 × 3508 RGB
// image (a gradient with grain), stored as Flate or as JPEG, in 5 and 20 pages, so that peak
// memory can be compared across page counts; and one file for each kind of photo and scan seen
// in real documents (camera photos above 500 ppi, colour and gray scans from 200 to 600 dpi,
// near-bilevel text scans), some stored as Flate over PNG rows as files made from PNG images
// are. With --book it writes a scanned book of 200 distinct 300-dpi pages; with --posters, large
// formats whose samples would not fit in memory comfortably (an A0 poster at 600 ppi, a picture
// of 30,000 × 30,000), painted and encoded in bands while the file is written; with --manual, a
// text-only manual of 900 pages.
//
// The photos and scans are drawn so that the encoders meet what they meet in real files: a scan
// is near-white paper with dark text-like strokes, a soft edge and mild noise, sometimes with a
// picture; a photo has smooth regions, hard edges along organic contours, texture and grain.
// Everything is seeded, so every run writes the same objects (the trailer /ID aside). Pages are
// drawn and encoded on all cores; only the assembly into a document is serial.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <turbojpeg.h>

#include "FilterEncoders.h"
#include "PdfBuilder.h"

namespace fs = std::filesystem;
using namespace skervo::testing;

namespace
{

constexpr Box a4Portrait{0, 0, 595, 842};
constexpr Box a4Landscape{0, 0, 842, 595};
constexpr Box letterPortrait{0, 0, 612, 792};

// ---------------------------------------------------------------------------------------------
// Deterministic noise

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

class Random
{
public:
    explicit Random(std::uint64_t seed)
        : state_(mix(seed))
    {}
    std::uint64_t next()
    {
        state_ += 0x9E3779B97F4A7C15ULL;
        return mix(state_);
    }
    double uniform()
    {
        return static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    int below(int bound)
    {
        return static_cast<int>(next() % static_cast<std::uint64_t>(bound));
    }
    int between(int low, int high)
    {
        return low + below(high - low + 1);
    }

private:
    std::uint64_t state_;
};

// Sensor-like grain: four triangular samples of about ±amplitude from one random word.
class Grain
{
public:
    explicit Grain(std::uint64_t seed)
        : random_(seed)
    {}
    float next(float amplitude)
    {
        if (left_ == 0) {
            word_ = random_.next();
            left_ = 4;
        }
        --left_;
        const int a = static_cast<int>(word_ & 0xFF);
        const int b = static_cast<int>((word_ >> 8) & 0xFF);
        word_ >>= 16;
        return static_cast<float>(a + b - 255) * amplitude / 255.0f;
    }

private:
    Random random_;
    std::uint64_t word_ = 0;
    int left_ = 0;
};

// Value noise: random values on a grid of `cell` pixels, smoothly interpolated, in [0, 1].
class SmoothField
{
public:
    SmoothField(int width, int height, int cell, std::uint64_t seed)
        : cell_(std::max(1, cell))
        , columns_(width / cell_ + 2)
    {
        const int rows = height / cell_ + 2;
        Random random(seed);
        grid_.resize(static_cast<std::size_t>(columns_ * rows));
        for (auto& value : grid_) {
            value = static_cast<float>(random.uniform());
        }
    }

    // Adds `weight` × the field's row `y` to `out`.
    void addRow(int y, float weight, std::vector<float>& out) const
    {
        const int gy = y / cell_;
        const float fy = smooth(static_cast<float>(y % cell_) / static_cast<float>(cell_));
        const float* top = &grid_[static_cast<std::size_t>(gy * columns_)];
        const float* bottom = top + columns_;
        for (std::size_t x = 0; x < out.size(); ++x) {
            const int gx = static_cast<int>(x) / cell_;
            const float fx =
                smooth(static_cast<float>(static_cast<int>(x) % cell_) / static_cast<float>(cell_));
            const float upper = top[gx] + (top[gx + 1] - top[gx]) * fx;
            const float lower = bottom[gx] + (bottom[gx + 1] - bottom[gx]) * fx;
            out[x] += weight * (upper + (lower - upper) * fy);
        }
    }

private:
    static float smooth(float t)
    {
        return t * t * (3 - 2 * t);
    }

    int cell_;
    int columns_;
    std::vector<float> grid_;
};

struct Raster
{
    int width = 0;
    int height = 0;
    int components = 3;
    std::string pixels; // rows of width × components bytes

    unsigned char* row(int y)
    {
        return reinterpret_cast<unsigned char*>(pixels.data())
               + static_cast<std::size_t>(y) * static_cast<std::size_t>(width * components);
    }
};

unsigned char clampByte(float value)
{
    return static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
}

// ---------------------------------------------------------------------------------------------
// Photos

// A photo-like picture: three regions with hard, organic borders (sky, foliage, something
// warm), each lit by a smooth field, with fine texture and grain of about ±`grain` (a third of
// it in the sky, which a camera's noise reduction leaves smooth). Any row can be painted on its
// own, so that a picture too large to hold can be painted in bands on several threads.
class PhotoPainter
{
public:
    PhotoPainter(int width, int height, int components, std::uint64_t seed, float grain)
        : width_(width)
        , components_(components)
        , grain_(grain)
        , light0_(width, height, std::max(width, height) / 3, seed * 11 + 1)
        , light1_(width, height, std::max(width, height) / 12, seed * 11 + 2)
        , light2_(width, height, std::max(width, height) / 48, seed * 11 + 3)
        , texture_(width, height, std::max(4, std::max(width, height) / 700), seed * 11 + 4)
        , region_(width, height, std::max(width, height) / 5, seed * 11 + 5)
        , region2_(width, height, std::max(width, height) / 9, seed * 11 + 6)
        , tint_(width, height, std::max(width, height) / 6, seed * 11 + 7)
    {}

    // The grain the rows of drawPhoto take, one sequence down the whole picture.
    static Grain grainFor(std::uint64_t seed)
    {
        return Grain(seed * 11 + 8);
    }

    // Paints row `y` into `out` (width × components bytes), the grain drawn from `noise`.
    void paintRow(int y, unsigned char* out, Grain& noise) const
    {
        static constexpr float palette[3][3] = {{95, 140, 205}, {70, 112, 52}, {190, 128, 92}};
        const auto width = static_cast<std::size_t>(width_);
        std::vector<float> lit(width), detail(width), zone(width), zone2(width), hue(width);
        light0_.addRow(y, 0.55f, lit);
        light1_.addRow(y, 0.30f, lit);
        light2_.addRow(y, 0.15f, lit);
        texture_.addRow(y, 1.0f, detail);
        region_.addRow(y, 1.0f, zone);
        region2_.addRow(y, 1.0f, zone2);
        tint_.addRow(y, 1.0f, hue);
        for (std::size_t x = 0; x < width; ++x) {
            const int kind = zone[x] > 0.52f ? 1 : zone2[x] > 0.62f ? 2 : 0;
            const float shade = 0.45f + lit[x];
            const float fine = (detail[x] - 0.5f) * (kind == 1 ? 46.0f : 14.0f);
            const float amplitude = kind == 0 ? grain_ / 3 : grain_;
            if (components_ == 1) {
                const float base = (palette[kind][0] + palette[kind][1] + palette[kind][2]) / 3;
                out[x] = clampByte(base * shade + fine + noise.next(amplitude));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const float shift = (hue[x] - 0.5f) * (c == 1 ? -30.0f : 30.0f);
                out[x * 3 + c] =
                    clampByte(palette[kind][c] * shade + shift + fine + noise.next(amplitude));
            }
        }
    }

private:
    int width_;
    int components_;
    float grain_;
    SmoothField light0_, light1_, light2_, texture_, region_, region2_, tint_;
};

Raster drawPhoto(int width, int height, int components, std::uint64_t seed, float grain)
{
    Raster photo{width, height, components, {}};
    photo.pixels.resize(static_cast<std::size_t>(width) * height * components);
    const PhotoPainter painter(width, height, components, seed, grain);
    auto noise = PhotoPainter::grainFor(seed);
    for (int y = 0; y < height; ++y) {
        painter.paintRow(y, photo.row(y), noise);
    }
    return photo;
}

// ---------------------------------------------------------------------------------------------
// Scans

struct ScanSpec
{
    Box page = a4Portrait;
    int dpi = 300;
    int components = 3;
    bool nearBilevel = false; // text thresholded almost to black and white, no noise
    bool figure = false;      // a photo above the text
    bool heading = false;     // a larger first line, as a chapter opens
    float noise = 4;          // the scanner's, about ± this much
    std::uint64_t seed = 1;
};

// Coverage of ink, 0 (paper) to 255 (ink), one byte per pixel.
class InkLayer
{
public:
    InkLayer(int width, int height)
        : width_(width)
        , height_(height)
        , coverage_(static_cast<std::size_t>(width) * height, 0)
    {}

    void fill(int x0, int y0, int x1, int y1)
    {
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        x1 = std::min(width_, x1);
        y1 = std::min(height_, y1);
        for (int y = y0; y < y1; ++y) {
            std::fill_n(
                &coverage_[static_cast<std::size_t>(y) * width_ + x0], std::max(0, x1 - x0), 255);
        }
    }

    // A [1 2 1] blur across and down: the soft edge a scanner's optics give.
    void soften()
    {
        std::vector<unsigned char> line(static_cast<std::size_t>(std::max(width_, height_)));
        for (int y = 0; y < height_; ++y) {
            auto* row = &coverage_[static_cast<std::size_t>(y) * width_];
            std::copy_n(row, width_, line.begin());
            for (int x = 1; x + 1 < width_; ++x) {
                row[x] = static_cast<unsigned char>((line[x - 1] + 2 * line[x] + line[x + 1]) / 4);
            }
        }
        for (int x = 0; x < width_; ++x) {
            for (int y = 0; y < height_; ++y) {
                line[y] = coverage_[static_cast<std::size_t>(y) * width_ + x];
            }
            for (int y = 1; y + 1 < height_; ++y) {
                coverage_[static_cast<std::size_t>(y) * width_ + x] =
                    static_cast<unsigned char>((line[y - 1] + 2 * line[y] + line[y + 1]) / 4);
            }
        }
    }

    const unsigned char* row(int y) const
    {
        return &coverage_[static_cast<std::size_t>(y) * width_];
    }

private:
    int width_;
    int height_;
    std::vector<unsigned char> coverage_;
};

// Letter-like glyphs out of strokes: stems, bowls, bars, ascenders, descenders and dots.
void drawGlyph(InkLayer& ink, int x, int baseline, int xHeight, int stroke, int shape)
{
    const int w = xHeight * 3 / 4;
    const int top = baseline - xHeight;
    const int ascender = baseline - xHeight * 3 / 2;
    const int descender = baseline + xHeight / 2;
    switch (shape) {
    case 0: // l
        ink.fill(x, ascender, x + stroke, baseline);
        break;
    case 1: // n
        ink.fill(x, top, x + stroke, baseline);
        ink.fill(x, top, x + w, top + stroke);
        ink.fill(x + w - stroke, top, x + w, baseline);
        break;
    case 2: // o
        ink.fill(x, top, x + w, top + stroke);
        ink.fill(x, baseline - stroke, x + w, baseline);
        ink.fill(x, top, x + stroke, baseline);
        ink.fill(x + w - stroke, top, x + w, baseline);
        break;
    case 3: // e
        ink.fill(x, top, x + w, top + stroke);
        ink.fill(x, (top + baseline) / 2, x + w, (top + baseline) / 2 + stroke);
        ink.fill(x, baseline - stroke, x + w, baseline);
        ink.fill(x, top, x + stroke, baseline);
        ink.fill(x + w - stroke, top, x + w, (top + baseline) / 2);
        break;
    case 4: // p
        ink.fill(x, top, x + stroke, descender);
        ink.fill(x, top, x + w, top + stroke);
        ink.fill(x, baseline - stroke, x + w, baseline);
        ink.fill(x + w - stroke, top, x + w, baseline);
        break;
    case 5: // i
        ink.fill(x, top, x + stroke, baseline);
        ink.fill(x, top - 2 * stroke, x + stroke, top - stroke);
        break;
    case 6: // t
        ink.fill(x + stroke, ascender + xHeight / 4, x + 2 * stroke, baseline);
        ink.fill(x, top, x + w * 2 / 3, top + stroke);
        break;
    default: // d
        ink.fill(x + w - stroke, ascender, x + w, baseline);
        ink.fill(x, top, x + w, top + stroke);
        ink.fill(x, baseline - stroke, x + w, baseline);
        ink.fill(x, top, x + stroke, baseline);
        break;
    }
}

// Returns the advance of the glyph just drawn.
int glyphAdvance(int xHeight, int shape)
{
    const int w = xHeight * 3 / 4;
    return (shape == 0 || shape == 5 ? xHeight / 3 : shape == 6 ? w * 2 / 3 : w) + xHeight / 4;
}

// Lines of words between the margins, in paragraphs, skipping the band `[skipTop, skipBottom)`.
void drawText(
    InkLayer& ink, int width, int height, const ScanSpec& spec, int skipTop, int skipBottom)
{
    Random random(spec.seed * 7 + 1);
    const int margin = spec.dpi;
    const int pitch = spec.dpi * 19 / 100;
    int xHeight = spec.dpi * 62 / 1000;
    int stroke = std::max(1, spec.dpi / 110);
    int y = spec.dpi * 9 / 10 + pitch;
    int lineInParagraph = 0;
    int paragraphLength = random.between(5, 14);
    bool first = true;
    while (y + pitch < height - margin) {
        if (y + pitch > skipTop && y - pitch < skipBottom) {
            y = skipBottom + pitch;
            continue;
        }
        const bool heading = first && spec.heading;
        const int size = heading ? xHeight * 2 : xHeight;
        const int weight = heading ? stroke * 2 : stroke;
        const bool lastLine = lineInParagraph + 1 == paragraphLength;
        const int right = lastLine || heading
                              ? margin + (width - 2 * margin) * random.between(25, 75) / 100
                              : width - margin;
        int x = margin + (lineInParagraph == 0 && !heading ? xHeight * 3 : 0);
        while (true) {
            std::vector<int> word(static_cast<std::size_t>(random.between(1, 9)));
            int advance = 0;
            for (auto& shape : word) {
                shape = random.below(8);
                advance += glyphAdvance(size, shape);
            }
            if (x + advance > right) {
                break;
            }
            for (const int shape : word) {
                drawGlyph(ink, x, y, size, weight, shape);
                x += glyphAdvance(size, shape);
            }
            x += size * 2 / 3;
        }
        y += heading ? pitch * 2 : pitch;
        first = false;
        if (heading) {
            continue;
        }
        if (++lineInParagraph == paragraphLength) {
            lineInParagraph = 0;
            paragraphLength = random.between(5, 14);
            y += pitch / 2;
        }
    }
}

Raster drawScan(const ScanSpec& spec)
{
    const int width = static_cast<int>(std::lround((spec.page.x1 - spec.page.x0) / 72 * spec.dpi));
    const int height = static_cast<int>(std::lround((spec.page.y1 - spec.page.y0) / 72 * spec.dpi));
    const int c = spec.components;
    InkLayer ink(width, height);
    Raster picture;
    int pictureX = 0;
    int pictureY = 0;
    if (spec.figure) {
        picture =
            drawPhoto((width - 2 * spec.dpi) * 3 / 4, height * 3 / 10, c, spec.seed * 5 + 3, 6);
        pictureX = (width - picture.width) / 2;
        pictureY = spec.dpi * 3 / 2;
    }
    drawText(ink, width, height, spec, pictureY, pictureY + picture.height);
    if (!spec.nearBilevel) {
        ink.soften();
    }

    Raster scan{width, height, c, {}};
    scan.pixels.resize(static_cast<std::size_t>(width) * height * c);
    const SmoothField paper(width, height, std::max(8, width / 6), spec.seed * 5 + 1);
    Grain grain(spec.seed * 5 + 2);
    static constexpr float paperColour[3] = {244, 241, 232};
    static constexpr float inkColour[3] = {34, 32, 38};
    std::vector<float> tone(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::fill(tone.begin(), tone.end(), 0.0f);
        paper.addRow(y, 8.0f, tone);
        const auto* coverage = ink.row(y);
        auto* out = scan.row(y);
        for (int x = 0; x < width; ++x) {
            if (spec.nearBilevel) {
                const int v = coverage[x];
                out[x * c] = static_cast<unsigned char>(v > 200 ? 0 : v < 56 ? 255 : 255 - v);
                continue;
            }
            const float k = static_cast<float>(coverage[x]) / 255.0f;
            for (int i = 0; i < c; ++i) {
                const float paperTone = (c == 1 ? 240.0f : paperColour[i]) + tone[x] - 4;
                const float value = paperTone + (inkColour[c == 1 ? 0 : i] - paperTone) * k;
                out[x * c + i] = clampByte(value + grain.next(spec.noise));
            }
        }
        if (spec.figure && y >= pictureY && y < pictureY + picture.height) {
            // The picture as printed and scanned: slightly flattened and with the paper's grain.
            const auto* source = picture.row(y - pictureY);
            for (int i = 0; i < picture.width * c; ++i) {
                out[pictureX * c + i] = clampByte(20 + source[i] * 0.85f + grain.next(spec.noise));
            }
        }
    }
    return scan;
}

// ---------------------------------------------------------------------------------------------
// Encoding and assembly

struct EncodedImage
{
    int width = 0;
    int height = 0;
    int components = 3;
    ImageFilter filter = ImageFilter::flate;
    bool pngRows = false; // Flate over PNG-filtered rows (/Predictor 15)
    std::string data;
};

// JPEG at `jpegQuality`, or Flate when it is 0.
EncodedImage encode(Raster raster, int jpegQuality)
{
    EncodedImage image{raster.width, raster.height, raster.components};
    if (jpegQuality > 0) {
        image.filter = ImageFilter::dct;
        image.data =
            jpegOf(raster.pixels, raster.width, raster.height, raster.components, jpegQuality);
    } else {
        image.data = flateFile(raster.pixels);
    }
    return image;
}

// The row filter a PNG encoder's usual heuristic picks: the one whose output, read as signed
// bytes, has the smallest sum of magnitudes.
PngFilter likeAPngEncoder(
    const std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes, std::size_t pixel)
{
    auto best = PngFilter::none;
    std::uint64_t bestCost = UINT64_MAX;
    std::string filtered;
    for (const auto filter :
         {PngFilter::none, PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth}) {
        filtered.clear();
        appendPngRow(filtered, row, above, rowBytes, pixel, filter);
        std::uint64_t cost = 0;
        for (std::size_t i = 1; i < filtered.size(); ++i) {
            cost += static_cast<std::uint64_t>(std::abs(static_cast<signed char>(filtered[i])));
        }
        if (cost < bestCost) {
            best = filter;
            bestCost = cost;
        }
    }
    return best;
}

// Flate over PNG rows, as files made from PNG images keep them: every row filtered with
// `filter`, or with the filter a PNG encoder would choose for it when there is none.
EncodedImage encodePngRows(Raster raster, std::optional<PngFilter> filter)
{
    EncodedImage image{raster.width, raster.height, raster.components};
    image.pngRows = true;
    const auto rowBytes = static_cast<std::size_t>(raster.width * raster.components);
    const auto pixel = static_cast<std::size_t>(raster.components);
    if (filter) {
        image.data = flateFile(pngRowsEncode(raster.pixels, rowBytes, pixel, *filter));
        return image;
    }
    std::string rows;
    for (int y = 0; y < raster.height; ++y) {
        const auto* row = raster.row(y);
        const auto* above = y > 0 ? raster.row(y - 1) : nullptr;
        appendPngRow(
            rows, row, above, rowBytes, pixel, likeAPngEncoder(row, above, rowBytes, pixel));
    }
    image.data = flateFile(rows);
    return image;
}

// Runs `make(i)` for i in [0, count) on all cores; the results keep their order.
std::vector<EncodedImage> inParallel(int count, const std::function<EncodedImage(int)>& make)
{
    std::vector<EncodedImage> results(static_cast<std::size_t>(count));
    std::atomic<int> nextIndex{0};
    const auto workers =
        std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()), 1, count);
    std::vector<std::jthread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            for (int i = nextIndex++; i < count; i = nextIndex++) {
                results[static_cast<std::size_t>(i)] = make(i);
            }
        });
    }
    threads.clear();
    return results;
}

std::string number(double value)
{
    return std::to_string(static_cast<int>(std::lround(value)));
}

// The dictionary entries of an image of `width` × `height` 8-bit gray or RGB samples.
void describeImage(QPDFObjectHandle stream, int width, int height, int components)
{
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey(
        "/ColorSpace", QPDFObjectHandle::newName(components == 1 ? "/DeviceGray" : "/DeviceRGB"));
}

// PNG predictor parameters for rows of `width` pixels of `components` 8-bit samples.
QPDFObjectHandle pngDecodeParms(int width, int components)
{
    return QPDFObjectHandle::parse(
        "<< /Predictor 15 /Colors " + std::to_string(components) + " /BitsPerComponent 8 /Columns "
        + std::to_string(width) + " >>");
}

// A page of `box` showing the image `stream` as large as fits, centred, the way a camera or
// scanner application places it; the placement is what a renderer resamples by.
void addImagePage(PdfBuilder& pdf, const Box& box, QPDFObjectHandle stream, int width, int height)
{
    // Written as stored: qpdf would otherwise inflate and deflate again every Flate image.
    stream.setFilterOnWrite(false);
    auto page = pdf.addPage({.mediaBox = box});
    pdf.addXObject(page, "/Im0", stream);
    const double pageWidth = box.x1 - box.x0;
    const double pageHeight = box.y1 - box.y0;
    const double scale = std::min(pageWidth / width, pageHeight / height);
    const double w = width * scale;
    const double h = height * scale;
    const std::string content = "q " + number(w) + " 0 0 " + number(h) + " "
                                + number((pageWidth - w) / 2) + " " + number((pageHeight - h) / 2)
                                + " cm /Im0 Do Q\n";
    page.getKey("/Contents")
        .replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

void addImagePage(PdfBuilder& pdf, const Box& box, EncodedImage image)
{
    auto stream = pdf.qpdf().newStream();
    stream.replaceStreamData(
        image.data,
        QPDFObjectHandle::newName(image.filter == ImageFilter::dct ? "/DCTDecode" : "/FlateDecode"),
        image.pngRows ? pngDecodeParms(image.width, image.components)
                      : QPDFObjectHandle::newNull());
    describeImage(stream, image.width, image.height, image.components);
    addImagePage(pdf, box, stream, image.width, image.height);
}

void write(const fs::path& dir, const std::string& name, PdfBuilder& pdf, SaveOptions options = {})
{
    pdf.save(dir / name, options);
    std::cout << (dir / name).string() << '\n';
}

// Writes a file of `count` pages of `box`, page i showing the image `make(i)`.
void writeImagePages(
    const fs::path& dir,
    const std::string& name,
    const Box& box,
    int count,
    const std::function<EncodedImage(int)>& make)
{
    PdfBuilder pdf;
    for (auto& image : inParallel(count, make)) {
        addImagePage(pdf, box, std::move(image));
    }
    write(dir, name, pdf);
}

int pixelsFor(double points, int ppi)
{
    return static_cast<int>(std::lround(points / 72 * ppi));
}

// The uniform-photo files, 5 and 20 pages, for comparing peak memory across page counts.
void writePageCountFixtures(const fs::path& dir)
{
    for (const auto filter : {ImageFilter::flate, ImageFilter::dct}) {
        for (const int pages : {5, 20}) {
            PdfBuilder pdf;
            for (int i = 0; i < pages; ++i) {
                auto page = pdf.addPage({.mediaBox = a4Portrait});
                pdf.addXObject(
                    page,
                    "/Im0",
                    pdf.makeImage(
                        {.width = 2480,
                         .height = 3508,
                         .filter = filter,
                         .jpegQuality = 92,
                         .seed = static_cast<std::uint32_t>(i + 1)}));
                page.getKey("/Contents")
                    .replaceStreamData(
                        "q 595 0 0 842 0 0 cm /Im0 Do Q\n",
                        QPDFObjectHandle::newNull(),
                        QPDFObjectHandle::newNull());
            }
            const std::string kind = filter == ImageFilter::dct ? "jpeg" : "flate";
            write(dir, "photos-a4-" + kind + "-" + std::to_string(pages) + "-pages.pdf", pdf);
        }
    }
}

EncodedImage photoPage(int width, int height, std::uint64_t seed, float grain, int quality)
{
    return encode(drawPhoto(width, height, 3, seed, grain), quality);
}

void writePhotoAndScanFixtures(const fs::path& dir)
{
    writeImagePages(dir, "photo-a4-landscape-rgb-flate-516ppi.pdf", a4Landscape, 1, [](int) {
        return photoPage(6028, 3391, 101, 1.5f, 0);
    });
    // The same photo as a PNG image makes it: Paeth rows, as PNG encoders choose for photos.
    writeImagePages(dir, "photo-a4-landscape-rgb-flate-png-516ppi.pdf", a4Landscape, 1, [](int) {
        return encodePngRows(drawPhoto(6028, 3391, 3, 101, 1.5f), PngFilter::paeth);
    });
    writeImagePages(dir, "photos-3-pages-rgb-jpeg-480-550ppi.pdf", a4Portrait, 3, [](int i) {
        const int ppi = 480 + 35 * i;
        return photoPage(pixelsFor(595, ppi), pixelsFor(842, ppi), 200 + i, 14, 95);
    });
    // Below the ceiling of every profile but Strong: re-encoded at its own size.
    writeImagePages(dir, "photos-2-pages-rgb-jpeg-170ppi.pdf", a4Portrait, 2, [](int i) {
        return photoPage(pixelsFor(595, 170), pixelsFor(842, 170), 300 + i, 8, 92);
    });

    // JPEG at `quality`; Flate when it is 0; Flate over PNG rows, each filtered as a PNG
    // encoder would, when it is below 0.
    const auto scans = [&](const std::string& name, int pages, const ScanSpec& spec, int quality) {
        writeImagePages(dir, name, spec.page, pages, [&](int i) {
            auto page = spec;
            page.seed = spec.seed + static_cast<std::uint64_t>(i);
            page.figure = spec.figure && i % 2 == 0;
            page.heading = i == 0;
            return quality < 0 ? encodePngRows(drawScan(page), std::nullopt)
                               : encode(drawScan(page), quality);
        });
    };
    scans(
        "scan-colour-200dpi-flate.pdf",
        4,
        {.dpi = 200, .figure = true, .noise = 3, .seed = 400},
        0);
    scans(
        "scan-gray-600dpi-flate.pdf", 3, {.dpi = 600, .components = 1, .noise = 3, .seed = 500}, 0);
    const ScanSpec letter600{
        .page = letterPortrait, .dpi = 600, .components = 1, .noise = 3, .seed = 550};
    scans("scan-gray-600dpi-letter-flate-png.pdf", 3, letter600, -1);
    scans("scan-colour-300dpi-jpeg.pdf", 4, {.dpi = 300, .figure = true, .seed = 600}, 90);
    const ScanSpec letter{.page = letterPortrait, .dpi = 300, .components = 1, .seed = 700};
    scans("scan-gray-300dpi-jpeg-letter.pdf", 6, letter, 80);
    const ScanSpec bilevel{.dpi = 300, .components = 1, .nearBilevel = true, .seed = 800};
    scans("scan-near-bilevel-gray-300dpi-flate.pdf", 10, bilevel, 0);
}

// A scanned book: 200 distinct A4 pages at 300 dpi, a picture on every fourth, a chapter
// opening on every twentieth.
void writeBook(const fs::path& dir)
{
    writeImagePages(dir, "book-200-pages-rgb-jpeg-300dpi.pdf", a4Portrait, 200, [](int i) {
        const ScanSpec spec{
            .dpi = 300,
            .figure = i % 4 == 1,
            .heading = i % 20 == 0,
            .noise = 7,
            .seed = 10000 + static_cast<std::uint64_t>(i)};
        return encode(drawScan(spec), 90);
    });
}

// ---------------------------------------------------------------------------------------------
// Posters: pictures too large to hold, painted in bands and encoded as the bands come, straight
// into the file being written

// Paints the rows of `painter` in bands on all cores and hands them to `consume` in order, a
// group of bands at a time, painting the next group while the last is consumed. Each band has
// grain of its own seed, so the picture does not depend on the number of threads.
void paintInBands(
    const PhotoPainter& painter,
    int width,
    int height,
    int components,
    std::uint64_t seed,
    const std::function<void(const unsigned char* rows, int count)>& consume)
{
    constexpr int bandRows = 64;
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int groupRows = bandRows * threads;
    const auto rowBytes = static_cast<std::size_t>(width) * components;
    const auto paintGroup = [&](int first) {
        const int rows = std::min(groupRows, height - first);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * rowBytes);
        std::vector<std::jthread> workers;
        for (int top = first; top < first + rows; top += bandRows) {
            workers.emplace_back([&, top] {
                Grain noise(seed * 1000003 + static_cast<std::uint64_t>(top / bandRows));
                for (int y = top; y < std::min(top + bandRows, first + rows); ++y) {
                    painter.paintRow(
                        y, &pixels[static_cast<std::size_t>(y - first) * rowBytes], noise);
                }
            });
        }
        workers.clear();
        return pixels;
    };
    auto next = std::async(std::launch::async, paintGroup, 0);
    for (int first = 0; first < height; first += groupRows) {
        const auto pixels = next.get();
        if (first + groupRows < height) {
            next = std::async(std::launch::async, paintGroup, first + groupRows);
        }
        consume(pixels.data(), std::min(groupRows, height - first));
    }
}

// A libjpeg destination that passes the compressed bytes on to a qpdf pipeline, a megabyte at a
// time.
class PipelineDestination
{
public:
    PipelineDestination(j_compress_ptr info, Pipeline* sink)
        : sink_(sink)
    {
        manager_.init_destination = &start;
        manager_.empty_output_buffer = &flush;
        manager_.term_destination = &end;
        info->dest = &manager_;
        info->client_data = this;
    }

private:
    static PipelineDestination& of(j_compress_ptr info)
    {
        return *static_cast<PipelineDestination*>(info->client_data);
    }
    static void start(j_compress_ptr info)
    {
        auto& self = of(info);
        self.manager_.next_output_byte = self.buffer_.data();
        self.manager_.free_in_buffer = self.buffer_.size();
    }
    static boolean flush(j_compress_ptr info)
    {
        auto& self = of(info);
        self.sink_->write(self.buffer_.data(), self.buffer_.size()); // all of it, whatever is free
        start(info);
        return TRUE;
    }
    static void end(j_compress_ptr info)
    {
        auto& self = of(info);
        self.sink_->write(self.buffer_.data(), self.buffer_.size() - self.manager_.free_in_buffer);
    }

    jpeg_destination_mgr manager_{};
    Pipeline* sink_;
    std::vector<JOCTET> buffer_ = std::vector<JOCTET>(std::size_t{1} << 20);
};

struct PosterSpec
{
    int width = 0;
    int height = 0;
    int components = 3;
    std::uint64_t seed = 1;
    float grain = 0;
    int jpegQuality = 0;  // 0: Flate
    int posterLevels = 0; // when not 0, each sample rounded to one of this many levels
};

// Writes the samples of `spec` to `sink` as a baseline JPEG, row by row.
void writeJpegRows(const PosterSpec& spec, const PhotoPainter& painter, Pipeline* sink)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    PipelineDestination destination(&info, sink);
    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.input_components = spec.components;
    info.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info); // 4:2:0 for colour
    jpeg_set_quality(&info, spec.jpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const auto rowBytes = static_cast<std::size_t>(spec.width) * spec.components;
    paintInBands(
        painter,
        spec.width,
        spec.height,
        spec.components,
        spec.seed,
        [&](const unsigned char* rows, int count) {
            for (int i = 0; i < count; ++i) {
                auto* row = const_cast<JSAMPROW>(rows + static_cast<std::size_t>(i) * rowBytes);
                jpeg_write_scanlines(&info, &row, 1);
            }
        });
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    sink->finish();
}

// Writes the samples of `spec` to `sink` deflated, row by row, each sample rounded to one of
// `posterLevels` levels when that is set.
void writeFlateRows(const PosterSpec& spec, const PhotoPainter& painter, Pipeline* sink)
{
    Pl_Flate deflate("poster", sink, Pl_Flate::a_deflate);
    const auto rowBytes = static_cast<std::size_t>(spec.width) * spec.components;
    const int step = spec.posterLevels > 1 ? 256 / spec.posterLevels : 1;
    std::vector<unsigned char> row(rowBytes);
    paintInBands(
        painter,
        spec.width,
        spec.height,
        spec.components,
        spec.seed,
        [&](const unsigned char* rows, int count) {
            for (int i = 0; i < count; ++i) {
                const auto* source = rows + static_cast<std::size_t>(i) * rowBytes;
                std::transform(source, source + rowBytes, row.begin(), [step](unsigned char v) {
                    return static_cast<unsigned char>(v / step * step + step / 2);
                });
                deflate.write(row.data(), row.size());
            }
        });
    deflate.finish(); // finishes `sink` too
}

// Stream data made when qpdf writes the stream, so that it never exists as a whole but in the
// writer's own buffer.
class PaintedStream : public QPDFObjectHandle::StreamDataProvider
{
public:
    explicit PaintedStream(PosterSpec spec)
        : spec_(spec)
    {}

    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override
    {
        const PhotoPainter painter(
            spec_.width, spec_.height, spec_.components, spec_.seed, spec_.grain);
        if (spec_.jpegQuality > 0) {
            writeJpegRows(spec_, painter, pipeline);
        } else {
            writeFlateRows(spec_, painter, pipeline);
        }
    }

private:
    PosterSpec spec_;
};

// A file of one page of `box` showing the picture of `spec`, written to disk without ever
// holding the samples or the whole file.
void writePoster(
    const fs::path& dir, const std::string& name, const Box& box, const PosterSpec& spec)
{
    const auto start = std::chrono::steady_clock::now();
    PdfBuilder pdf;
    auto stream = pdf.qpdf().newStream();
    stream.replaceStreamData(
        std::make_shared<PaintedStream>(spec),
        QPDFObjectHandle::newName(spec.jpegQuality > 0 ? "/DCTDecode" : "/FlateDecode"),
        QPDFObjectHandle::newNull());
    describeImage(stream, spec.width, spec.height, spec.components);
    addImagePage(pdf, box, stream, spec.width, spec.height);
    const auto path = dir / name;
    QPDFWriter writer(pdf.qpdf(), path.c_str());
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setDeterministicID(true);
    writer.write();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << path.string() << '\t' << fs::file_size(path) << " bytes\t" << took.count()
              << " s\n";
}

// An A0 poster at 600 ppi, as JPEG and as Flate (smooth and posterised, as printed artwork is,
// so that Flate keeps it small), and a picture of more than 2 GiB of samples as JPEG.
void writePosters(const fs::path& dir)
{
    // 841 × 1189 mm.
    constexpr Box a0Portrait{0, 0, 841 / 25.4 * 72, 1189 / 25.4 * 72};
    constexpr int a0Width = 19866;
    constexpr int a0Height = 28087;
    writePoster(
        dir,
        "poster-a0-rgb-jpeg-600ppi.pdf",
        a0Portrait,
        {.width = a0Width, .height = a0Height, .seed = 900, .grain = 3, .jpegQuality = 90});
    writePoster(
        dir,
        "poster-a0-rgb-flate-600ppi.pdf",
        a0Portrait,
        {.width = a0Width, .height = a0Height, .seed = 901, .posterLevels = 32});
    // 50 × 50 inches at 600 ppi: 2.5 GiB of samples.
    writePoster(
        dir,
        "huge-30000x30000-rgb-jpeg-600ppi.pdf",
        Box{0, 0, 3600, 3600},
        {.width = 30000, .height = 30000, .seed = 902, .grain = 3, .jpegQuality = 90});
}

void addTextPage(PdfBuilder& pdf, int number)
{
    auto page = pdf.addPage();
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/F1", pdf.qpdf().makeIndirectObject(font));
    page.replaceKey("/Resources", resources);
    std::string content = "BT /F1 10 Tf 72 760 Td 12 TL\n";
    for (int line = 0; line < 55; ++line) {
        content += "(Page " + std::to_string(number) + ", line " + std::to_string(line)
                   + ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET\n";
    page.getKey("/Contents")
        .replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

void addImagePages(PdfBuilder& pdf, int pages, const ImageSpec& spec)
{
    for (int i = 0; i < pages; ++i) {
        auto image = spec;
        image.seed = static_cast<std::uint32_t>(i + 1);
        pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage(image));
    }
}

// ---------------------------------------------------------------------------------------------
// A long manual: text only, as a word processor writes it

// Embedded TrueType fonts (from the DejaVu family the build's packages install), each with its
// widths and descriptor, as a word processor embeds them.
QPDFObjectHandle embeddedFont(PdfBuilder& pdf, const std::string& file, const std::string& name)
{
    const fs::path folder = "/usr/share/fonts/truetype/dejavu";
    auto program = pdf.qpdf().newStream(readFile(folder / file));
    program.getDict().replaceKey(
        "/Length1",
        QPDFObjectHandle::newInteger(static_cast<long long>(fs::file_size(folder / file))));
    auto descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /Flags 32 /FontBBox [-570 -350 1700 1100] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 87 >>");
    descriptor.replaceKey("/FontName", QPDFObjectHandle::newName("/" + name));
    descriptor.replaceKey("/FontFile2", program);
    std::string widths = "[";
    for (int code = 32; code <= 255; ++code) {
        widths += std::to_string(code == 32 ? 318 : 420 + static_cast<int>(mix(code) % 280)) + " ";
    }
    auto font = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /TrueType /FirstChar 32 /LastChar 255 "
        "/Encoding /WinAnsiEncoding /Widths "
        + widths + "] >>");
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + name));
    font.replaceKey("/FontDescriptor", pdf.qpdf().makeIndirectObject(descriptor));
    return pdf.qpdf().makeIndirectObject(font);
}

// A made-up word of two to four syllables.
std::string manualWord(Random& random)
{
    static const char* const syllables[] = {
        "con",  "fig", "ur",  "a",  "tion", "set", "ting", "de",   "vice", "net", "work", "file",
        "sys",  "tem", "op",  "er", "in",   "ter", "face", "port", "mem",  "o",   "ry",   "pro",
        "cess", "us",  "age", "ex", "am",   "ple", "val",  "ue",   "the",  "and", "to",   "of"};
    std::string word;
    const int count = random.between(1, 3) + (random.below(4) == 0 ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        word += syllables[random.below(static_cast<int>(std::size(syllables)))];
    }
    return word;
}

// One line of text as a word processor shows it: a TJ array of words with small kerning
// adjustments and the space as a larger gap.
std::string
textLine(Random& random, const std::string& font, double size, double x, double y, int words)
{
    std::string line = "BT\n" + font + " " + std::to_string(size).substr(0, 4) + " Tf\n1 0 0 1 "
                       + std::to_string(x).substr(0, 6) + " " + std::to_string(y).substr(0, 6)
                       + " Tm\n[(";
    for (int i = 0; i < words; ++i) {
        auto word = manualWord(random);
        if (random.below(9) == 0) {
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        }
        if (word.size() > 5 && random.below(3) == 0) {
            const auto cut = word.size() / 2;
            word = word.substr(0, cut) + ")" + std::to_string(random.between(-12, 12)) + "("
                   + word.substr(cut);
        }
        line += word;
        line += i + 1 < words ? ")-" + std::to_string(random.between(240, 260)) + "(" : "";
    }
    return line + ")]TJ\nET\n";
}

struct ManualPage
{
    std::string content;
    std::vector<std::string> tags; // the structure type of each marked block, by MCID
};

// The content of one page: a running header and rule, headings, paragraphs, sometimes a code
// block in a shaded box, and the page number; each block marked for the structure tree, as a
// word processor tags it, the header and page number as artifacts.
ManualPage manualPage(int number, Random& random)
{
    ManualPage page;
    auto& content = page.content;
    content = "/Artifact <</Type /Pagination>> BDC\n0.5 w 0 G\n72 780 m 523 780 l S\n";
    content += textLine(random, "/F2", 9, 72, 786, 4) + "EMC\n";
    const auto mark = [&](const std::string& tag) {
        content += "/" + tag + " <</MCID " + std::to_string(page.tags.size()) + ">> BDC\n";
        page.tags.push_back(tag);
    };
    double y = 750;
    while (y > 90) {
        const int kind = random.below(10);
        if (kind == 0 && y > 200) { // a heading
            mark("H2");
            y -= 12;
            content += textLine(random, "/F3", 14, 72, y, random.between(2, 5));
            y -= 22;
        } else if (kind == 1 && y > 220) { // a code block
            const int lines = random.between(4, 10);
            content += "q 0.94 g 68 " + std::to_string(static_cast<int>(y - lines * 11 - 6))
                       + " 459 " + std::to_string(lines * 11 + 8) + " re f Q\n";
            mark("Code");
            for (int i = 0; i < lines; ++i) {
                content += textLine(random, "/F4", 9, 76, y - 10, random.between(2, 8));
                y -= 11;
            }
            y -= 16;
        } else { // a paragraph
            mark("P");
            const int lines = random.between(2, 8);
            for (int i = 0; i < lines && y > 90; ++i) {
                content += textLine(
                    random,
                    "/F1",
                    10.5,
                    i == 0 ? 90 : 72,
                    y,
                    i + 1 == lines ? random.between(3, 7) : random.between(8, 11));
                y -= 13.5;
            }
            y -= 8;
        }
        content += "EMC\n";
    }
    content += "/Artifact <</Type /Pagination>> BDC\n"
               "BT\n/F1 9 Tf\n1 0 0 1 290 50 Tm\n("
               + std::to_string(number) + ")Tj\nET\nEMC\n";
    return page;
}

// A structure tree over the manual's pages: one element for each marked block, under one
// document element, and the parent tree that leads from each page's blocks to their elements.
void addStructureTree(
    PdfBuilder& pdf,
    const std::vector<QPDFObjectHandle>& pages,
    const std::vector<std::vector<std::string>>& tags)
{
    auto& qpdf = pdf.qpdf();
    auto treeRoot = qpdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
    auto document = qpdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /StructElem /S /Document /Lang (en-GB) >>"));
    document.replaceKey("/P", treeRoot);
    auto children = QPDFObjectHandle::newArray();
    auto nums = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto parents = QPDFObjectHandle::newArray();
        for (std::size_t mcid = 0; mcid < tags[i].size(); ++mcid) {
            auto element = qpdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /StructElem /S /" + tags[i][mcid] + " /K " + std::to_string(mcid)
                + " >>"));
            element.replaceKey("/P", document);
            element.replaceKey("/Pg", pages[i]);
            children.appendItem(element);
            parents.appendItem(element);
        }
        auto page = pages[i];
        page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(static_cast<long long>(i)));
        page.replaceKey("/Tabs", QPDFObjectHandle::newName("/S"));
        nums.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
        nums.appendItem(qpdf.makeIndirectObject(parents));
    }
    document.replaceKey("/K", children);
    auto parentTree = QPDFObjectHandle::newDictionary();
    parentTree.replaceKey("/Nums", nums);
    treeRoot.replaceKey("/K", document);
    treeRoot.replaceKey("/ParentTree", qpdf.makeIndirectObject(parentTree));
    treeRoot.replaceKey(
        "/ParentTreeNextKey", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    pdf.root().replaceKey("/StructTreeRoot", treeRoot);
    pdf.root().replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
    pdf.root().replaceKey("/Lang", QPDFObjectHandle::newString("en-GB"));
}

// A text-only manual of 900 A4 pages: embedded fonts, tagged content streams of a few KB and
// their structure tree, links on the pages and an outline of chapters and sections.
void writeManual(const fs::path& dir)
{
    PdfBuilder pdf;
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", embeddedFont(pdf, "DejaVuSerif.ttf", "DejaVuSerif"));
    fonts.replaceKey("/F2", embeddedFont(pdf, "DejaVuSerif-Italic.ttf", "DejaVuSerif-Italic"));
    fonts.replaceKey("/F3", embeddedFont(pdf, "DejaVuSans-Bold.ttf", "DejaVuSans-Bold"));
    fonts.replaceKey("/F4", embeddedFont(pdf, "DejaVuSansMono.ttf", "DejaVuSansMono"));
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    resources.replaceKey("/ProcSet", QPDFObjectHandle::parse("[/PDF /Text]"));
    resources = pdf.qpdf().makeIndirectObject(resources);

    Random random(1234);
    std::vector<QPDFObjectHandle> pages;
    std::vector<std::vector<std::string>> tags;
    for (int i = 0; i < 900; ++i) {
        auto page = pdf.addPage({.mediaBox = a4Portrait});
        page.replaceKey("/Resources", resources);
        auto made = manualPage(i + 1, random);
        page.getKey("/Contents")
            .replaceStreamData(
                made.content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        pages.push_back(page);
        tags.push_back(std::move(made.tags));
    }
    addStructureTree(pdf, pages, tags);
    // Links to other pages and to the web, a few a page.
    for (int i = 0; i < 900; ++i) {
        auto annots = QPDFObjectHandle::newArray();
        for (int k = random.below(4); k > 0; --k) {
            const int y = random.between(100, 740);
            auto link = QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [72 " + std::to_string(y)
                + " 300 " + std::to_string(y + 12) + "] >>");
            if (random.below(3) == 0) {
                link.replaceKey(
                    "/A",
                    QPDFObjectHandle::parse(
                        "<< /S /URI /URI (https://example.org/manual/" + manualWord(random)
                        + ".html) >>"));
            } else {
                auto destination = QPDFObjectHandle::parse("[null /XYZ 72 780 0]");
                destination.setArrayItem(0, pages[random.below(900)]);
                link.replaceKey("/Dest", destination);
            }
            annots.appendItem(pdf.qpdf().makeIndirectObject(link));
        }
        if (annots.getArrayNItems() > 0) {
            pages[i].replaceKey("/Annots", annots);
        }
    }
    // An outline: a chapter every 30 pages, a section every 3.
    auto outlines = pdf.qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    const auto item = [&](QPDFObjectHandle parent, int page) {
        auto entry = pdf.qpdf().makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Title (" + manualWord(random) + " " + manualWord(random) + ") >>"));
        auto destination = QPDFObjectHandle::parse("[null /XYZ 72 780 0]");
        destination.setArrayItem(0, pages[page]);
        entry.replaceKey("/Dest", destination);
        entry.replaceKey("/Parent", parent);
        return entry;
    };
    const auto link = [](QPDFObjectHandle parent, std::vector<QPDFObjectHandle> children) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0) {
                children[i].replaceKey("/Prev", children[i - 1]);
            }
            if (i + 1 < children.size()) {
                children[i].replaceKey("/Next", children[i + 1]);
            }
        }
        parent.replaceKey("/First", children.front());
        parent.replaceKey("/Last", children.back());
        parent.replaceKey(
            "/Count", QPDFObjectHandle::newInteger(static_cast<long long>(children.size())));
    };
    std::vector<QPDFObjectHandle> chapters;
    for (int first = 0; first < 900; first += 30) {
        auto chapter = item(outlines, first);
        std::vector<QPDFObjectHandle> sections;
        for (int page = first; page < first + 30; page += 3) {
            sections.push_back(item(chapter, page));
        }
        link(chapter, sections);
        chapters.push_back(chapter);
    }
    link(outlines, chapters);
    pdf.root().replaceKey("/Outlines", outlines);
    pdf.root().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    pdf.setInfo({{"/Title", "Reference manual"}, {"/Producer", "make_fixtures"}});
    write(dir, "manual-900-pages-text.pdf", pdf);
}

void writeDocumentFixtures(const fs::path& dir)
{
    PdfBuilder text;
    for (int i = 0; i < 30; ++i) {
        addTextPage(text, i + 1);
    }
    text.setInfo({{"/Title", "Text"}, {"/Producer", "make_fixtures"}});
    write(dir, "text-30-pages-uncompressed.pdf", text, {.compressStreams = false});

    PdfBuilder photos;
    addImagePages(
        photos, 4, {.width = 1600, .height = 1200, .filter = ImageFilter::dct, .jpegQuality = 92});
    write(dir, "photos-rgb-jpeg.pdf", photos);

    PdfBuilder scans;
    addImagePages(
        scans, 3, {.width = 2550, .height = 3300, .colorSpace = ColorSpace::gray, .noise = false});
    write(dir, "scans-gray-flate-300dpi.pdf", scans);

    PdfBuilder masked;
    addImagePages(masked, 2, {.width = 1200, .height = 900, .softMask = true});
    write(dir, "rgb-with-soft-masks.pdf", masked);

    PdfBuilder extras;
    for (int i = 0; i < 10; ++i) {
        addTextPage(extras, i + 1);
        auto page = extras.qpdf().getAllPages().back();
        extras.addThumbnail(page);
        extras.addPieceInfo(page);
    }
    extras.addPieceInfo(extras.root());
    extras.setMetadata(PdfBuilder::defaultXMP() + std::string(20000, ' '));
    extras.setInfo({{"/Title", "Extras"}, {"/Author", "Someone"}, {"/Creator", "make_fixtures"}});
    write(dir, "metadata-thumbnails-pieceinfo.pdf", extras);

    PdfBuilder packed;
    for (int i = 0; i < 10; ++i) {
        addTextPage(packed, i + 1);
    }
    write(dir, "already-object-streams.pdf", packed, {.objectStreams = true});

    PdfBuilder encrypted;
    for (int i = 0; i < 5; ++i) {
        addTextPage(encrypted, i + 1);
    }
    write(
        dir,
        "encrypted-no-user-password.pdf",
        encrypted,
        {.compressStreams = false, .encryption = Encryption{}});

    PdfBuilder damaged;
    for (int i = 0; i < 5; ++i) {
        addTextPage(damaged, i + 1);
    }
    write(dir, "damaged-xref.pdf", damaged, {.compressStreams = false});
    damageXref(dir / "damaged-xref.pdf", XrefDamage::offsets);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    const std::vector<std::string> modes{"--photos", "--book", "--posters", "--manual"};
    if (argc != 2 && std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        std::cerr << "usage: make_fixtures [--photos | --book | --posters | --manual] DIR\n";
        return 2;
    }
    const fs::path dir = argv[argc - 1];
    fs::create_directories(dir);
    if (mode == "--photos") {
        writePageCountFixtures(dir);
        writePhotoAndScanFixtures(dir);
    } else if (mode == "--book") {
        writeBook(dir);
    } else if (mode == "--posters") {
        writePosters(dir);
    } else if (mode == "--manual") {
        writeManual(dir);
    } else {
        writeDocumentFixtures(dir);
    }
    return 0;
}
