/*
 * Checks the mapping from a file extension to document type and symbol at two levels. The first
 * table calls DocumentTypeForExtension directly with bare extensions, listed ones and near misses,
 * and compares both numbers at once. The second table writes a real file, files it through
 * AddFiles and reads Typ and Symbol back from the stored row, so it also covers how the extension
 * is cut from the path and brought to the listed spelling. An extension the function does not know
 * is expected to give type 0 and symbol 39.
 */
#include "ImportFixture.h"

#include "import/DocumentType.h"
#include "import/Filing.h"

namespace importtest {
namespace {

struct TypeCase
{
    // Becomes the end of the test's name, so GoogleTest accepts letters, digits and underscores
    // here, and it must be unique within the table.
    const char *label;
    // Given without its dot and in capitals: "PDF" yields 300 and 14, whereas "pdf" counts as
    // unlisted and yields 0 and 39.
    const char *extension;
    int16_t dokTyp;
    int16_t symbol;
};

class DocumentTypeTable : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(DocumentTypeTable, GivesTypeAndSymbol)
{
    const auto &c = GetParam();
    EXPECT_EQ(import::DocumentTypeForExtension(c.extension), (import::DocumentType{c.dokTyp, c.symbol}));
}

// Every listed extension, and the near misses that the suite's list does not name.
INSTANTIATE_TEST_SUITE_P(
    Extensions, DocumentTypeTable,
    ::testing::Values(TypeCase{"HLT", "HLT", 300, 5}, TypeCase{"PDF", "PDF", 300, 14}, TypeCase{"XPS", "XPS", 305, 53},
                      TypeCase{"XLS", "XLS", 304, 16}, TypeCase{"XLST", "XLST", 304, 16},
                      TypeCase{"XLSX_not_listed", "XLSX", 0, 39}, TypeCase{"DOC", "DOC", 311, 17},
                      TypeCase{"DOCX", "DOCX", 311, 17}, TypeCase{"DOCM_not_listed", "DOCM", 0, 39},
                      TypeCase{"JPEG", "JPEG", 301, 13}, TypeCase{"JPG", "JPG", 301, 13},
                      TypeCase{"BMP", "BMP", 301, 13}, TypeCase{"GIF", "GIF", 301, 13}, TypeCase{"TIF", "TIF", 301, 13},
                      TypeCase{"TIFF_not_listed", "TIFF", 0, 39}, TypeCase{"PNG_not_listed", "PNG", 0, 39},
                      TypeCase{"WMV_symbol_0", "WMV", 309, 0}, TypeCase{"AVI", "AVI", 307, 37},
                      TypeCase{"MP4", "MP4", 307, 37}, TypeCase{"MOV", "MOV", 307, 37}, TypeCase{"ASF", "ASF", 307, 37},
                      TypeCase{"MPEG", "MPEG", 307, 37}, TypeCase{"MPG", "MPG", 307, 37},
                      TypeCase{"DSS", "DSS", 22, 66}, TypeCase{"MP3", "MP3", 22, 66}, TypeCase{"WAV", "WAV", 22, 66},
                      TypeCase{"ACC", "ACC", 22, 66}, TypeCase{"AAC_not_listed", "AAC", 0, 39},
                      TypeCase{"WMA", "WMA", 22, 66}, TypeCase{"HTML", "HTML", 303, 23},
                      TypeCase{"HTM", "HTM", 303, 23}, TypeCase{"ASP", "ASP", 303, 23}, TypeCase{"PHP", "PHP", 303, 23},
                      TypeCase{"MDI", "MDI", 306, 13}, TypeCase{"PPT", "PPT", 310, 18},
                      TypeCase{"PPTX", "PPTX", 310, 18}, TypeCase{"RTF", "RTF", 313, 17},
                      TypeCase{"TXT", "TXT", 312, 29}, TypeCase{"ZIP", "ZIP", 0, 39},
                      TypeCase{"lower_case_not_listed", "pdf", 0, 39}, TypeCase{"empty", "", 0, 39}),
    [](const auto &info) { return std::string(info.param.label); });

// The extension as the filing derives it from the whole path, checked in the stored row.
struct PathCase
{
    const char *label;
    const char *relativePath;
    const char *typ;
    const char *symbol;
};

class DocumentTypeOfPath : public ImportFixture, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(DocumentTypeOfPath, IsStoredInTheEntry)
{
    const auto &c = GetParam();
    // The caption and the argument must name the same file, so the written path is put in one and
    // passed on from there.
    PFilename.caption = tmp.write(c.relativePath, "inhalt");
    import::AddFiles(ctx, PFilename.caption);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // Compared as numbers, so the way the database prints the type ("300" or "300.0") does not
    // matter; Symbol below must match as text.
    EXPECT_EQ(std::stod(*r[0]["Typ"]), std::stod(c.typ));
    EXPECT_EQ(r[0]["Symbol"], c.symbol);
}

// "archiv.pdf.zip" must give 0 and 39; taking the first dot instead would find PDF and give 300
// and 14.
INSTANTIATE_TEST_SUITE_P(
    Paths, DocumentTypeOfPath,
    ::testing::Values(PathCase{"pdf", "Scan/Brief.pdf", "300", "14"}, PathCase{"HLT", "Scan/Brief.HLT", "300", "5"},
                      PathCase{"Docx_mixed_case", "Scan/brief.Docx", "311", "17"},
                      PathCase{"wmv", "Scan/film.wmv", "309", "0"}, PathCase{"avi", "Scan/film.avi", "307", "37"},
                      PathCase{"dss", "Scan/diktat.dss", "22", "66"}, PathCase{"tiff", "Scan/bild.tiff", "0", "39"},
                      PathCase{"xlsx", "Scan/tabelle.xlsx", "0", "39"}, PathCase{"no_dot", "Scan/Brief", "0", "39"},
                      PathCase{"dot_only_in_folder", "Ablage.neu/Brief", "0", "39"},
                      PathCase{"last_dot_wins", "Scan/archiv.pdf.zip", "0", "39"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace importtest
