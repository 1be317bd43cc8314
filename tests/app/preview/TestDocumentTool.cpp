// Writes the preview's test documents for the end-to-end runs, and finds a
// mark on a screenshot of the preview.
//   pellidor_testdoc pdf-markiert <file>         two pages, red mark on 1, blue on 2
//   pellidor_testdoc pdf-blau <file>             one page, a blue mark where page 1 has red
//   pellidor_testdoc pdf-scan <pages> <file>     300 dpi scan-like pages
//   pellidor_testdoc marke <shot.png> <r> <g> <b>
//       the mark of that colour on the page shown, as "left top width height"
//       in thousandths of the page, or "keine"; the page is what lies on the
//       preview's grey background.
#include "TestDocuments.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace previewtest;

namespace {

bool Write(const char *file, const std::string &content)
{
    std::ofstream out(file, std::ios::binary);
    out << content;
    return bool(out);
}

struct Box
{
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    void add(int x, int y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    bool empty() const { return right < 0; }
};

int FindMark(const char *file, int r, int g, int b)
{
    QImage shot(QString::fromLocal8Bit(file));
    if (shot.isNull())
        return 2;
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const QRgb grey = qRgb(128, 128, 128);
    Box background, page, mark;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == grey)
                background.add(x, y);
    if (background.empty()) {
        std::puts("keine");
        return 0;
    }
    for (int y = background.top; y <= background.bottom; ++y)
        for (int x = background.left; x <= background.right; ++x) {
            const QRgb p = shot.pixel(x, y);
            if (p == grey)
                continue;
            page.add(x, y);
            if (std::abs(qRed(p) - r) < 40 && std::abs(qGreen(p) - g) < 40 && std::abs(qBlue(p) - b) < 40)
                mark.add(x, y);
        }
    if (page.empty() || mark.empty()) {
        std::puts("keine");
        return 0;
    }
    const double w = page.right - page.left + 1, h = page.bottom - page.top + 1;
    std::printf("%d %d %d %d\n", int(1000 * (mark.left - page.left) / w), int(1000 * (mark.top - page.top) / h),
                int(1000 * (mark.right - mark.left + 1) / w), int(1000 * (mark.bottom - mark.top + 1) / h));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pdf-markiert" && argc == 3)
        return Write(argv[2], MarkedPdf()) ? 0 : 1;
    if (command == "pdf-blau" && argc == 3) {
        PdfPage blue;
        blue.marks = {{0.1, 0.1, 0.3, 0.3, {0, 0, 255}}};
        return Write(argv[2], MakePdf({blue})) ? 0 : 1;
    }
    if (command == "pdf-scan" && argc == 4)
        return Write(argv[3], ScanPdf(std::atoi(argv[2]))) ? 0 : 1;
    if (command == "marke" && argc == 6) {
        return FindMark(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    std::fprintf(stderr, "Aufruf: siehe Kopf von TestDocumentTool.cpp\n");
    return 2;
}
