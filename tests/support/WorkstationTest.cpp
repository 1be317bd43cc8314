/*
 * Checks the workstation name and the German system error texts. The name is first built by
 * WorkstationNameOf from a fixed host name and machine identity, so the results can be compared
 * exactly. WorkstationName then runs on the real machine, where only the allowed characters can be
 * checked. The table cases take their test names from the label, or from a running number for the
 * errors.
 */
#include "support/SystemError.h"
#include "support/Workstation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(Workstation, ClonesWithTheSameHostNameDiffer)
{
    // The identities differ only in their first digit, as those of two cloned machines with one
    // host name might.
    const std::string a = support::WorkstationNameOf("praxis-pc", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const std::string b = support::WorkstationNameOf("praxis-pc", "1f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("praxis-pc-", 0), 0u) << a;
    EXPECT_EQ(a.size(), std::string("praxis-pc-").size() + 12);
    EXPECT_EQ(a, support::WorkstationNameOf("praxis-pc", "0f1e2d3c4b5a69788796a5b4c3d2e1f0")) << "stable";
}

TEST(Workstation, TheMachineIdentityNeverAppears)
{
    const std::string id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const std::string name = support::WorkstationNameOf("pc", id);
    // Slides a six-character window over the 32-character identity, from offset 0 to 26. A shared
    // run of five or fewer characters would not fail the test.
    for (size_t i = 0; i + 6 <= id.size(); ++i)
        EXPECT_EQ(name.find(id.substr(i, 6)), std::string::npos) << name;
}

struct HostCase
{
    const char *label;
    std::string host;
    std::string expected;
};

class WorkstationHost : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(WorkstationHost, OnlyPlainCharactersWithoutAnIdentity)
{
    EXPECT_EQ(support::WorkstationNameOf(GetParam().host, ""), GetParam().expected);
}

// In "odd" the space and the slash become one underscore each, while ä takes two bytes in UTF-8
// and so becomes two. "long" is cut from 100 to 64 characters.
INSTANTIATE_TEST_SUITE_P(Cases, WorkstationHost,
                         ::testing::Values(HostCase{"plain", "empfang.praxis", "empfang.praxis"},
                                           HostCase{"odd", "Empfang 1/ä", "Empfang_1___"},
                                           HostCase{"empty", "", "unbekannt"},
                                           HostCase{"long", std::string(100, 'h'), std::string(64, 'h')}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Workstation, ThisMachineCarriesItsHostName)
{
    const std::string name = support::WorkstationName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
              std::string::npos)
        << name;
}

struct ErrorCase
{
    int error;
    const char *german;
};

class SystemError : public ::testing::TestWithParam<ErrorCase>
{
};

// The expected text takes its bracketed part from strerror, so the test does not depend on the
// system's wording. EPROTO stands for codes without a German text of their own.
TEST_P(SystemError, GermanWithTheSystemsTextBeside)
{
    EXPECT_EQ(support::SystemErrorText(GetParam().error),
              std::string(GetParam().german) + " (" + std::strerror(GetParam().error) + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemError,
                         ::testing::Values(ErrorCase{ENOSPC, "auf dem Datenträger ist kein Platz mehr frei"},
                                           ErrorCase{EACCES, "der Zugriff wurde verweigert"},
                                           ErrorCase{ENOENT, "die Datei oder der Ordner ist nicht vorhanden"},
                                           ErrorCase{EPROTO, "Fehler des Systems"}));

} // namespace
