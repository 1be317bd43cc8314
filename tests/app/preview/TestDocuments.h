#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Documents the preview tests render, written by hand so that every byte is
// known: PDFs with marks at known places, scan-like pages, multi-page TIFFs,
// a JPEG stored sideways, and hostile files.
namespace previewtest {

struct Rgb
{
    unsigned char r, g, b;
};

// A filled rectangle on a PDF page, in fractions of the page from its top left.
struct Mark
{
    double left, top, width, height;
    Rgb colour;
};

// A PDF page of width × height points, white, with the given marks.
struct PdfPage
{
    double width = 200;
    double height = 280;
    std::vector<Mark> marks;
    // Optional: a grey image covering the whole page (pixels row by row).
    int imageWidth = 0;
    int imageHeight = 0;
    std::string imageFlate; // zlib stream of the pixels, when the image is given
    // Optional: the page's content stream as a zlib stream instead of the marks.
    std::string contentFlate;
};

std::string MakePdf(const std::vector<PdfPage> &pages);

// zlib stream of `count` copies of `chunk` without holding them all: the
// steady compressed block is repeated. For bombs and huge blank images.
std::string DeflateRepeated(const std::string &chunk, uint64_t count);
std::string Deflate(const std::string &data);

// Two pages: page 1 with a red square at its top left, page 2 with a blue
// square at its bottom right.
std::string MarkedPdf();
// A page of an A4 scan at 300 dpi: grey lines of "text" on white, and the
// page number as that many black bars at the top left.
std::string ScanPdf(int pages);
// One page holding one 40000 × 40000 grey image.
std::string HugeImagePdf();
// A page whose content stream inflates to about two gigabytes.
std::string ContentBombPdf();
// A page of a million strokes across it: seconds of processor time.
std::string ProcessorHeavyPdf();
// A page whose content is an array of millions of empty arrays: a few
// kilobytes that ask the renderer for more than a gigabyte of memory.
std::string MemoryHeavyPdf();
// A PNG of 30000 × 30000 pixels that compresses to under a megabyte.
std::string PngBomb();

// An uncompressed RGB TIFF with one page of a single colour per entry.
std::string MultiPageTiff(int width, int height, const std::vector<Rgb> &pages);
// A JPEG stored 200 wide and 100 high, left half red, right half blue, whose
// EXIF note says it is to be turned 90° clockwise for viewing.
std::string SidewaysJpeg();

} // namespace previewtest
