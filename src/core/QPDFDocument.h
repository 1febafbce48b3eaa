#pragma once

// The engine's owner of one PDF document opened in qpdf, which hands out PdfObject handles.
// One document lives for one call of Skervo::compress and is used by that call's thread only;
// its handles must not outlive it. The constructor throws SkervoError::unreadable and `write`
// throws SkervoError::writeFailed; nothing else here throws but std::bad_alloc and what the
// sink given to `decodeRows` throws. qpdf's warnings are never shown: they are drained and
// discarded after reading and writing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ImageCodec.h"
#include "PdfObject.h"
#include "SampleAllocator.h"

class QPDF;
class QPDFWriter;

namespace skervo
{

class SpillFile;

// Whether a filter is the JPEG filter, under its full name or the abbreviation that inline
// images use and that some writers give streams too.
bool isJpegFilter(std::string_view name) noexcept;

class QPDFDocument
{
public:
    // Real files never chain more filters than this; a longer chain is not decoded at all.
    static constexpr std::size_t maxDecodeFilters = 8;

    struct WriteOptions
    {
        bool objectStreams = true; // generate object streams; off: keep the input's

        friend bool operator==(const WriteOptions&, const WriteOptions&) = default;
    };

    QPDFDocument(const std::filesystem::path& url, const std::optional<std::string>& password);
    // Reads the open file `descriptor`, which must stay open as long as the document: qpdf reads
    // objects when they are first asked for, also while writing. The document reads at offsets
    // of its own (pread), so documents on several threads may read one descriptor at once.
    // `description` names the file in qpdf's messages.
    QPDFDocument(
        int descriptor, const std::string& description, const std::optional<std::string>& password);
    QPDFDocument(const QPDFDocument&) = delete;
    QPDFDocument& operator=(const QPDFDocument&) = delete;
    ~QPDFDocument();

    // The catalog; null when the document has none that qpdf can find.
    PdfObject root() const noexcept;
    PdfObject trailer() const noexcept;
    // The pages in order; empty when there are none or the page tree cannot be read.
    std::vector<PdfObject> pages() const;
    // How many pages the page tree holds; none once qpdf has found it damaged (a loop, say),
    // also when a later reading gives the pages found before the damage.
    std::optional<std::size_t> pageCount() const noexcept;
    // Whether the file is encrypted. qpdf's decryption is not safe to run on two documents at
    // once, so an encrypted file is only ever read by one thread at a time.
    bool isEncrypted() const noexcept;
    // Object `number` under generation 0; null when the document holds no such object.
    PdfObject object(int number) const noexcept;
    // The numbers of the generation-0 objects qpdf knows of, ascending; none when it cannot tell.
    std::optional<std::vector<int>> objectNumbers() const;

    // The names under /Filter of a stream or of a dictionary, in order; other items skipped.
    std::vector<std::string> filters(const PdfObject& object) const;
    // How many bytes the stream stores (decrypted, not decoded), counted without keeping them;
    // none on error or for empty data.
    std::optional<std::uint64_t> storedLength(const PdfObject& stream) const;
    // The stream's stored bytes (decrypted, not decoded) in `bytes`, a buffer that already has
    // the room is reused. False on error, for empty data, and as soon as the data would exceed
    // `limit` bytes, so no more than that is ever held.
    bool
    storedInto(const PdfObject& stream, SampleBytes& bytes, std::size_t limit) const;
    // Decodes the stream's data, every filter undone by qpdf, straight into `samples`, which
    // ends up holding at most `length` bytes; a buffer that already has the room is reused.
    // True only when the data decodes to exactly `length` bytes. Decoding stops as soon as more
    // would arrive. Refused before anything is decoded: data qpdf cannot decode fully, chains
    // of more than maxDecodeFilters filters, and predictor rows longer than `length`. So is any
    // JPEG, which qpdf's decoder is never asked to decode: jpegInto gives its file instead. The
    // stream is never changed.
    bool decodeInto(
        const PdfObject& stream, SampleBytes& samples, std::size_t length) const;
    // Decodes a stream whose only filter is Flate, with no predictor or with PNG rows of the
    // image's own /Width and components at 8 bits, by inflating its stored bytes, read into
    // `stored`, straight into `samples` and undoing the rows there; both buffers are reused
    // when they have the room. Gives the stored length when the data inflates to exactly
    // `length` samples, the same bytes as decodeInto gives. None, for decodeInto to decode
    // with qpdf, for any other stream, for what decodeInto refuses, for stored data much longer
    // than the samples, and for data that libdeflate refuses: damaged, cut short or inflating
    // to another length. The stream is never changed.
    std::optional<std::uint64_t> inflateInto(
        const PdfObject& stream,
        SampleBytes& stored,
        SampleBytes& samples,
        std::size_t length) const;
    // Decodes the stream's data as decodeInto and inflateInto do, with the same guards, into
    // `sink`: begun with width × height and `space` once the guards pass, it then takes the
    // rows, 1 or 3 bytes a pixel, top to bottom, in bands of about 128 KiB, and their
    // concatenation is what decodeInto gives (and inflateInto, for the streams it takes). Only
    // a band is held, and for PNG rows the row above. A lone Flate filter of the kind inflateInto
    // takes is inflated here by zlib and its rows undone one at a time, as strictly as
    // libdeflate checks the data (so damaged data that qpdf's decoding would salvage after
    // inflateInto refuses it, a bad checksum or an unknown row filter, is refused, as rows
    // already taken cannot be taken back); every other filter but a JPEG goes through qpdf's
    // decoding, which stops as soon as more than the image's bytes arrive. True only when exactly
    // the image's rows arrived. False before anything is decoded for what decodeInto refuses and
    // for rows over 64 MiB; false for damaged or cut-short data, after the sink may have taken
    // some rows, never more than the image's; false as soon as the sink refuses, which stops
    // the decoding. What the sink throws is thrown on once the decoding has stopped. The
    // stream is never changed.
    bool decodeRows(
        const PdfObject& stream,
        std::int64_t width,
        std::int64_t height,
        RasterImage::Space space,
        RowSink& sink) const;
    // The JPEG file of a stream whose last filter is the JPEG filter, into `bytes` (a buffer
    // that already has the room is reused): the stored bytes when that is its only filter,
    // otherwise what qpdf makes of the filters before it. True only when the JPEG's frame
    // header declares `length` samples. Refused as decodeInto refuses data, for a JPEG filter
    // anywhere but last, and as soon as the JPEG exceeds 2 × `length` + 1 MiB or its frame
    // header declares another number of samples. The stream is never changed.
    bool
    jpegInto(const PdfObject& stream, SampleBytes& bytes, std::size_t length) const;
    // Replaces the data with bytes already encoded for `filter`, removing /DecodeParms (and
    // /Filter when there is none); /Length follows the new data when it is written. The bytes
    // are not kept in memory: they go to the document's spill file, an unnamed file in the
    // temporary folder made on the first call, and qpdf reads them back from there when it
    // writes the stream. False, with the stream unchanged, when qpdf refuses or the spill file
    // cannot be made or take the bytes. A spill file that cannot be read back when the
    // document is written fails the write.
    bool replaceStreamData(
        PdfObject& stream,
        std::span<const std::uint8_t> bytes,
        const std::optional<std::string>& filter);
    // Removes `keys` from the document information dictionary, first giving the document an
    // empty one when the trailer has no /Info. Entries stay when qpdf cannot add one.
    void removeInfoKeys(const std::vector<std::string>& keys) noexcept;

    // Writes to the open, empty file `descriptor`, which stays open; `description` names the
    // file in the message of a failed write, which gives the system's reason.
    void write(int descriptor, const std::string& description, WriteOptions options);

private:
    void writeWith(QPDFWriter& writer, WriteOptions options);
    void drainWarnings() const noexcept;

    // Shared with the providers that qpdf holds for the replaced streams.
    std::shared_ptr<SpillFile> spill_;
    std::unique_ptr<QPDF> qpdf_;
    mutable bool pageTreeDamaged_ = false;
};

} // namespace skervo
