// The image pass: the images it considers, the readers and budget of its workers, and the
// order in which the calling thread applies their results.

#include "ImagePass.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "CompressionProfile.h"
#include "ImageDecision.h"
#include "ImageUsage.h"
#include "InputFile.h"
#include "OrderedWork.h"
#include "QPDFDocument.h"
#include "Skervo.h"

namespace skervo
{

namespace
{

// What the pass needs to know of the whole document: its open file and its images.
struct PassInput
{
    const InputFile& file;
    const std::optional<std::string>& password;
    const CompressionProfile& profile;
    ImageUsage usage;
    std::vector<int> ids; // ascending
};

// How image `id` is examined; `budget` is the workers' one, none on the calling thread.
ImageContext contextOf(const PassInput& pass, int id, MemoryBudget* budget)
{
    ImageContext context{.isSoftMask = pass.usage.softMaskIDs.contains(id), .budget = budget};
    if (const auto size = pass.usage.displaySizes.find(id); size != pass.usage.displaySizes.end()) {
        context.displaySizePoints = size->second;
    }
    return context;
}

// A second reader of the pass's file for one worker, over the document's own open file, so it
// reads what the document reads however the path changes meanwhile. None when it cannot be
// opened or does not show the same images. qpdf reconstructs a damaged file the same way each
// time. Collecting the usage again also makes the reader look up the objects in the order the
// document did.
std::unique_ptr<QPDFDocument> openReader(const PassInput& pass)
{
    try {
        auto reader = std::make_unique<QPDFDocument>(
            pass.file.descriptor(), pass.file.path().string(), pass.password);
        if (ImageUsage::collect(*reader) != pass.usage) {
            return nullptr;
        }
        return reader;
    } catch (...) {
        return nullptr;
    }
}

// The work of one thread: its own reader, opened when it takes its first image, and buffers.
class ImageWorker
{
public:
    ImageWorker(const PassInput& pass, MemoryBudget& budget)
        : pass_(pass)
        , budget_(budget)
    {}

    PreparedImage operator()(std::size_t k)
    {
        if (!opened_) {
            opened_ = true;
            reader_ = openReader(pass_);
        }
        if (!reader_) {
            return {PreparedImage::Kind::leftToCallingThread};
        }
        const int id = pass_.ids[k];
        PreparedImage prepared =
            prepareImage(*reader_, id, pass_.profile, contextOf(pass_, id, &budget_), buffers_);
        buffers_.trim(keptBufferBytes);
        return prepared;
    }

    // What a worker keeps between images for the next one. The buffers of the pages of a
    // scanned book or of photos are reused; a larger image's are given back.
    static constexpr std::size_t keptBufferBytes = std::size_t{64} << 20;

private:
    const PassInput& pass_;
    MemoryBudget& budget_;
    std::unique_ptr<QPDFDocument> reader_;
    bool opened_ = false;
    ImageBuffers buffers_;
};

// Bytes of samples held whole that the workers of one pass may hold at once: a few large images,
// and an image beyond it alone. An image whose rows stream from its decoder holds none.
constexpr std::uint64_t workerSampleBudget = std::uint64_t{512} << 20;
// What the images in flight may cost beside the samples they hold whole: for each, its JPEG
// encoder's coefficients, as many bytes as its new samples, and a JPEG's stored bytes. With
// the document, the libraries and the finished results waiting their turn, the call then stays
// within its held samples and 64 MB.
constexpr std::uint64_t workerOverheadBudget = std::uint64_t{48} << 20;
// A sanity bound on the threads of one call, far above the cores of a desktop machine.
constexpr std::size_t mostWorkers = 32;
// Images smaller than this are done faster than a second reader of the file is opened.
constexpr std::int64_t worthAWorkerPixels = 512 * 512;

// What one image costs in flight beside the samples it holds whole, as its dictionary tells;
// none for an image too small to be worth a worker.
std::optional<std::uint64_t> overheadOf(const QPDFDocument& document, const PassInput& pass, int id)
{
    const PdfObject dictionary = document.object(id).dictionary();
    const auto width = dictionary.value("/Width").integer().value_or(0);
    const auto height = dictionary.value("/Height").integer().value_or(0);
    const auto own = sampleLength(width, height, RasterImage::Space::rgb);
    if (!own || *own < 3 * worthAWorkerPixels) {
        return std::nullopt;
    }
    const auto target =
        targetSize(pass.profile, {width, height}, contextOf(pass, id, nullptr).displaySizePoints);
    const auto resampled =
        target ? sampleLength(target->width, target->height, RasterImage::Space::rgb) : own;
    // Only a JPEG's bytes, about as long as its stored data, are held while it is decoded.
    const auto filters = document.filters(dictionary);
    const auto stored = std::ranges::any_of(filters, isJpegFilter)
                            ? dictionary.value("/Length").integer().value_or(0)
                            : 0;
    return static_cast<std::uint64_t>(resampled.value_or(*own))
           + static_cast<std::uint64_t>(std::clamp<std::int64_t>(stored, 0, *own));
}

// How many workers the pass runs: one for each image large enough to be worth it, but no more
// than the cores the call may run on or than the overhead budget holds of those images on
// average. The calling thread does everything for fewer than two images worth a
// worker, for images so large that the budget holds only one, and for an encrypted file.
std::size_t workerCount(const QPDFDocument& document, const PassInput& pass)
{
    if (document.isEncrypted()) {
        return 1;
    }
    std::size_t large = 0;
    std::uint64_t overhead = 0;
    for (const int id : pass.ids) {
        if (const auto cost = overheadOf(document, pass, id)) {
            ++large;
            overhead += *cost;
        }
    }
    if (large < 2) {
        return 1;
    }
    const std::size_t cores = coresToRunOn();
    const std::uint64_t average = std::max<std::uint64_t>(1, overhead / large);
    const auto fitting = static_cast<std::size_t>(workerOverheadBudget / average);
    return std::max<std::size_t>(1, std::min({cores, mostWorkers, large, fitting}));
}

// Examines every image in ascending object number, on the calling thread or on workers. The
// calling thread alone changes the document, counts and reports, image by image in that order.
void optimizeImages(
    QPDFDocument& document,
    const PassInput& pass,
    std::size_t workers,
    const std::function<void(double)>& progress,
    CompressionResult& result)
{
    const auto count = static_cast<std::int64_t>(pass.ids.size());
    result.imagesFound = count;
    ImageBuffers buffers;
    auto finish = [&](std::size_t k, const PreparedImage& prepared) {
        const ImageOutcome outcome = applyImage(document, pass.ids[k], prepared);
        if (outcome != ImageOutcome::unchanged) {
            ++result.imagesRecompressed;
        }
        if (outcome == ImageOutcome::downsampled) {
            ++result.imagesDownsampled;
        }
        if (progress) {
            progress(static_cast<double>(k + 1) / static_cast<double>(count) * 0.9);
        }
    };
    auto onCallingThread = [&](std::size_t k) {
        const int id = pass.ids[k];
        return prepareImage(document, id, pass.profile, contextOf(pass, id, nullptr), buffers);
    };

    if (workers >= 2) {
        MemoryBudget budget(workerSampleBudget);
        const bool ran = runInOrder<PreparedImage>(
            pass.ids.size(),
            workers,
            2 * workers,
            [&] { return ImageWorker(pass, budget); },
            [&](std::size_t k, PreparedImage prepared) {
                if (prepared.kind == PreparedImage::Kind::leftToCallingThread) {
                    prepared = onCallingThread(k);
                }
                finish(k, prepared);
            });
        if (ran) {
            return;
        }
    }
    for (std::size_t k = 0; k < pass.ids.size(); ++k) {
        finish(k, onCallingThread(k));
    }
}

} // namespace

void optimizeImages(
    QPDFDocument& document,
    const InputFile& input,
    const std::optional<std::string>& password,
    const CompressionProfile& profile,
    const std::function<void(double)>& progress,
    CompressionResult& result)
{
    PassInput pass{input, password, profile, ImageUsage::collect(document), {}};
    pass.ids.reserve(pass.usage.imageIDs.size());
    for (const std::int64_t id : pass.usage.imageIDs) { // ascending
        pass.ids.push_back(static_cast<int>(id));
    }
    optimizeImages(document, pass, workerCount(document, pass), progress, result);
}

} // namespace skervo
