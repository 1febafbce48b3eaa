#pragma once

// The image pass of one call examines every image of the document in ascending object number.
// A file with several large images is read by as many workers as the cores and a memory budget
// allow, each with a reader of its own over the document's open file. The calling thread
// alone changes the document, counts and reports, image by image in that order. The workers end
// before the pass returns. A problem with one image never fails the pass.

#include <functional>
#include <optional>
#include <string>

namespace skervo
{

class InputFile;
class QPDFDocument;
struct CompressionProfile;
struct CompressionResult;

// Replaces the data of the images of `document`, read from `input` with `password`, that the
// profile makes smaller. The counts go into `result`; progress runs up to 0.9, a step for each
// image.
void optimizeImages(
    QPDFDocument& document,
    const InputFile& input,
    const std::optional<std::string>& password,
    const CompressionProfile& profile,
    const std::function<void(double)>& progress,
    CompressionResult& result);

} // namespace skervo
