/*
 * Builds PDF, PNG, TIFF and JPEG files in memory as byte strings, from plain marked pages to PDFs
 * that inflate to gigabytes. The PDF builders fill PdfPage values and hand them to MakePdf, which
 * numbers the objects, writes them out and closes with the cross-reference table. Compressed
 * pixels and content go through one deflate loop, either whole or, for sizes too large to hold, as
 * one block repeated many times. No state is kept between calls, and neither clock nor random
 * source is read.
 */
#include "TestDocuments.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace previewtest {

namespace {

// Fixed notation, because PDF syntax has no exponent form; a third comes out as 0.333.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Low byte first, as the II byte order of the TIFF asks: 42 becomes 2a 00.
void Put16(std::string &out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// High byte first, for PNG lengths and checksums and for the Adler-32 that ends a zlib stream.
void Put32BigEndian(std::string &out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Feeds the whole input to a stream that the caller opens and ends. The stream keeps its window
// from call to call, which DeflateRepeated builds on. The input size must fit uInt, since avail_in
// is set just once.
std::string Run(z_stream &z, const std::string &input, int flush)
{
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    char buffer[1 << 16];
    // The body runs at least once, so Z_FINISH with empty input still writes the end of the
    // stream. A full buffer may mean that more is pending, hence another round.
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = deflate(&z, flush);
        // Z_BUF_ERROR is let through: it can come when the round before filled the buffer exactly
        // and nothing was left. That round adds no bytes and ends the loop.
        if (rc == Z_STREAM_ERROR)
            throw std::runtime_error("deflate");
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in != 0);
    return out;
}

} // namespace

std::string Deflate(const std::string &data)
{
    z_stream z{};
    deflateInit(&z, 6);
    std::string out = Run(z, data, Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::string DeflateRepeated(const std::string &chunk, uint64_t count)
{
    // The splice below needs a first and a second chunk, so smaller counts are compressed
    // directly; zero gives a valid stream of no bytes.
    if (count < 2)
        return Deflate(count == 1 ? chunk : std::string());
    z_stream z{};
    deflateInit(&z, 9);
    // After the first chunk the window holds only what the chunk repeats, so
    // the block that codes the second one codes every later one as well. This
    // relies on the chunk being uniform enough for back references to stay
    // within it, which holds for the runs of one byte used here.
    std::string out = Run(z, chunk, Z_SYNC_FLUSH);
    // A sync flush ends on a byte boundary, which is what lets copies of this block be joined as
    // strings. For count 3 the result is the first output, this block twice, then the tail.
    const std::string steady = Run(z, chunk, Z_SYNC_FLUSH);
    out.reserve(out.size() + steady.size() * (count - 1) + 16);
    for (uint64_t i = 1; i < count; ++i)
        out += steady;
    std::string tail = Run(z, std::string(), Z_FINISH);
    deflateEnd(&z);
    // The tail ends with the checksum of what the compressor saw; the stream
    // holds more, so its checksum is worked out here.
    const uLong one = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(chunk.data()),
                              static_cast<uInt>(chunk.size()));
    // Starts with the checksum of the first copy, so count - 1 combinations remain; each is given
    // the length of the part being added.
    uLong total = one;
    for (uint64_t i = 1; i < count; ++i)
        total = adler32_combine(total, one, static_cast<z_off_t>(chunk.size()));
    tail.resize(tail.size() - 4);
    out += tail;
    Put32BigEndian(out, static_cast<uint32_t>(total));
    return out;
}

std::string MakePdf(const std::vector<PdfPage> &pages)
{
    std::vector<std::string> objects; // object n is objects[n - 1]
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(""); // the page tree, once the pages are numbered
    std::string kids;
    for (const PdfPage &page : pages) {
        // The next object pushed gets this number, so the pushes below must keep the order page,
        // content, image. The first page is object 3 and its content 4; the second page is then 5,
        // or 6 if the first has an image.
        const int pageNumber = static_cast<int>(objects.size()) + 1;
        const int contentNumber = pageNumber + 1;
        const int imageNumber = pageNumber + 2;
        kids += std::to_string(pageNumber) + " 0 R ";
        std::string resources;
        if (page.imageWidth > 0)
            resources = "/Resources << /XObject << /Im1 " + std::to_string(imageNumber) + " 0 R >> >>";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(page.width) + " "
                          + Number(page.height) + "] /Contents " + std::to_string(contentNumber) + " 0 R "
                          + resources + " >>");
        // A ready-made stream replaces the generated one, marks included. Length counts the
        // compressed bytes.
        if (!page.contentFlate.empty()) {
            objects.push_back("<< /Length " + std::to_string(page.contentFlate.size())
                              + " /Filter /FlateDecode >>\nstream\n" + page.contentFlate + "\nendstream");
        } else {
            std::string content;
            // Scales the unit square of the image to the page. q and Q keep that scale away from
            // the marks, which follow and so lie on top.
            if (page.imageWidth > 0)
                content += "q " + Number(page.width) + " 0 0 " + Number(page.height) + " 0 0 cm /Im1 Do Q\n";
            for (const Mark &m : page.marks) {
                const double x = m.left * page.width;
                // PDF measures upwards from the bottom edge, marks downwards from the top. With
                // top 0.1 and height 0.3 on 280 points, the lower edge is at 280 - 112 = 168.
                const double y = page.height - (m.top + m.height) * page.height;
                content += Number(m.colour.r / 255.0) + " " + Number(m.colour.g / 255.0) + " "
                           + Number(m.colour.b / 255.0) + " rg " + Number(x) + " " + Number(y) + " "
                           + Number(m.width * page.width) + " " + Number(m.height * page.height) + " re f\n";
            }
            objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content
                              + "\nendstream");
        }
        if (page.imageWidth > 0)
            objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.imageWidth)
                              + " /Height " + std::to_string(page.imageHeight)
                              + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length "
                              + std::to_string(page.imageFlate.size()) + " >>\nstream\n" + page.imageFlate
                              + "\nendstream");
    }
    // Only now are the page numbers known; two pages without images give the kids 3 and 5 and a
    // count of 2.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of its number.
        // Bytes put in front of an object later would make the table wrong.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Object 0 is the head of the free list, so this count and Size are one more than the number
    // of objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // A table entry is exactly 20 bytes, the space before the newline included, because
        // readers reach entry n by multiplication.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// On the default page of 200 by 280 points, red spans 20 to 80 from the left and blue 120 to 180.
std::string MarkedPdf()
{
    PdfPage one;
    one.marks = {{0.1, 0.1, 0.3, 0.3, {255, 0, 0}}};
    PdfPage two;
    two.marks = {{0.6, 0.6, 0.3, 0.3, {0, 0, 255}}};
    return MakePdf({one, two});
}

std::string ScanPdf(int pages)
{
    const int width = 2480, height = 3508; // A4 at 300 dpi
    std::vector<PdfPage> list;
    for (int p = 1; p <= pages; ++p) {
        std::string pixels(static_cast<size_t>(width) * height, static_cast<char>(0xf4));
        // Seeded from the page number alone, so a page has the same noise in each run while
        // different pages differ.
        unsigned seed = 12345u * static_cast<unsigned>(p);
        for (int y = 300; y < height - 300; ++y) {
            // Lines of "text": 40 rows of ink in every 70, broken into words.
            if ((y - 300) % 70 >= 40)
                continue;
            char *row = pixels.data() + static_cast<size_t>(y) * width;
            for (int x = 250; x < width - 250; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Counted from the left edge, 360 pixels of word are followed by a gap of 90, such
                // as 360 to 449. Inside a word about three pixels in four get ink, from 0x30 to
                // 0x6f.
                if ((x / 90) % 5 != 4 && ((seed >> 16) & 3) != 0)
                    row[x] = static_cast<char>(0x30 + ((seed >> 20) & 0x3f));
            }
        }
        // Bars are 40 pixels wide with 20 between them: page 3 has them from 100, 160 and 220. A
        // row has room for 40; they end above row 300, where the text starts.
        for (int bar = 0; bar < p; ++bar)
            for (int y = 80; y < 220; ++y)
                for (int x = 100 + bar * 60; x < 140 + bar * 60; ++x)
                    pixels[static_cast<size_t>(y) * width + x] = 0;
        PdfPage page;
        page.width = 595.276;
        page.height = 841.89;
        page.imageWidth = width;
        page.imageHeight = height;
        // A page is about 8.7 MB of raw pixels; compressing it here means the list holds only the
        // streams.
        page.imageFlate = Deflate(pixels);
        list.push_back(page);
    }
    return MakePdf(list);
}

std::string HugeImagePdf()
{
    PdfPage page;
    page.width = 595.276;
    page.height = 841.89;
    page.imageWidth = 40000;
    page.imageHeight = 40000;
    // 25 rows of white per chunk, 1600 chunks: 1.6 GB of pixels.
    page.imageFlate = DeflateRepeated(std::string(40000 * 25, static_cast<char>(0xff)), 1600);
    return MakePdf({page});
}

std::string ContentBombPdf()
{
    PdfPage page;
    // 1 MiB of spaces times 2048 is 2 GiB. Spaces are only separators in a content stream, so
    // nothing is drawn.
    page.contentFlate = DeflateRepeated(std::string(size_t{1} << 20, ' '), 2048);
    return MakePdf({page});
}

std::string ProcessorHeavyPdf()
{
    std::string strokes;
    for (int i = 0; i < 1000; ++i)
        strokes += "0 0 m 200 280 l S\n";
    PdfPage page;
    // Each stroke is 18 bytes, so a chunk is 18000 and a thousand of them make the million
    // strokes. The chunk ends after a complete operator, so copies join cleanly.
    page.contentFlate = DeflateRepeated(strokes, 1000);
    return MakePdf({page});
}

std::string MemoryHeavyPdf()
{
    // Each empty array costs the renderer some hundred bytes: the first
    // chunk alone asks for over 1.5 GiB.
    std::string chunk = "[";
    for (int i = 0; i < (16 << 20); ++i)
        chunk += "[]";
    PdfPage page;
    // With two copies the repeated block is used once, just as the compressor wrote it, so the
    // chunk need not be a uniform run.
    page.contentFlate = DeflateRepeated(chunk, 2);
    return MakePdf({page});
}

std::string PngBomb()
{
    const uint32_t side = 30000;
    auto chunk = [](const std::string &type, const std::string &data) {
        std::string out;
        Put32BigEndian(out, static_cast<uint32_t>(data.size()));
        // The checksum of a PNG chunk covers type and data but not the length in front of them.
        const std::string body = type + data;
        out += body;
        Put32BigEndian(out, static_cast<uint32_t>(
                                crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(body.data()),
                                      static_cast<uInt>(body.size()))));
        return out;
    };
    std::string header;
    Put32BigEndian(header, side);
    Put32BigEndian(header, side);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    // Each row: filter byte 0 and the pixels; 100 rows per chunk.
    const std::string rows(static_cast<size_t>(side + 1) * 100, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
           + chunk("IDAT", DeflateRepeated(rows, side / 100)) + chunk("IEND", "");
}

// Each page is laid out as directory, bit depths, pixels, and the directories are chained by
// offsets from the start of the file. Offsets are worked out before the bytes are written, so the
// order of writing must match them.
std::string MultiPageTiff(int width, int height, const std::vector<Rgb> &pages)
{
    std::string out = "II";
    Put16(out, 42);
    Put32(out, 8);
    for (size_t p = 0; p < pages.size(); ++p) {
        const uint32_t ifd = static_cast<uint32_t>(out.size());
        const uint16_t entries = 10;
        const uint32_t ifdSize = 2 + entries * 12 + 4;
        // For the first page the directory is at 8 and takes 2 + 120 + 4 = 126 bytes, so the
        // depths are at 134 and the pixels at 140.
        const uint32_t bitsAt = ifd + ifdSize;
        const uint32_t pixelsAt = bitsAt + 6;
        const uint32_t pixelBytes = static_cast<uint32_t>(width * height * 3);
        const bool last = p + 1 == pages.size();
        auto entry = [&out](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            Put16(out, tag);
            Put16(out, type);
            Put32(out, count);
            // A single 16-bit value sits in the first half of the four-byte field, padded with
            // zero. Three depths do not fit there, so tag 258 carries their offset instead.
            if (type == 3 && count == 1) {
                Put16(out, static_cast<uint16_t>(value));
                Put16(out, 0);
            } else {
                Put32(out, value);
            }
        };
        Put16(out, entries);
        // TIFF wants the entries in ascending order of tag, and their number must agree with
        // entries, which the offsets rest on.
        entry(256, 4, 1, static_cast<uint32_t>(width));
        entry(257, 4, 1, static_cast<uint32_t>(height));
        entry(258, 3, 3, bitsAt);
        entry(259, 3, 1, 1);   // no compression
        entry(262, 3, 1, 2);   // RGB
        entry(273, 4, 1, pixelsAt);
        entry(277, 3, 1, 3);
        entry(278, 4, 1, static_cast<uint32_t>(height));
        entry(279, 4, 1, pixelBytes);
        entry(284, 3, 1, 1);
        // The next directory starts right behind these pixels; zero ends the chain.
        Put32(out, last ? 0 : pixelsAt + pixelBytes);
        Put16(out, 8);
        Put16(out, 8);
        Put16(out, 8);
        for (int i = 0; i < width * height; ++i) {
            out.push_back(static_cast<char>(pages[p].r));
            out.push_back(static_cast<char>(pages[p].g));
            out.push_back(static_cast<char>(pages[p].b));
        }
    }
    return out;
}

std::string SidewaysJpeg()
{
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.fillRect(0, 0, 100, 100, Qt::red);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    std::string jpeg = buffer.data().toStdString();
    // APP1 "Exif" with one IFD entry: Orientation (0x0112) = 6, turn 90° clockwise.
    std::string exif("Exif\0\0", 6);
    exif += std::string("MM\0\x2a\0\0\0\x08", 8);
    exif += std::string("\0\x01", 2);
    // Tag, type 3 for a 16-bit value, count 1, then the value 6 in the first half of its field,
    // high byte first as MM announces.
    exif += std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12);
    exif += std::string("\0\0\0\0", 4);
    std::string segment("\xff\xe1", 2);
    // The segment length counts its own two bytes but not the marker: 32 bytes of EXIF give 34.
    const size_t length = exif.size() + 2;
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xff));
    segment += exif;
    // Behind the two-byte start marker, which must remain the first thing in the file.
    jpeg.insert(2, segment);
    return jpeg;
}

} // namespace previewtest
