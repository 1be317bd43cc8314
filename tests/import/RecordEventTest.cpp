/*
 * Files a document with import::AddFiles and checks the workflow event that may follow the new
 * entry. A test sets the definition in AkteNew, the queued answers and the failure flags before
 * the call, then compares the recorded event, the rows and the folder. The definition decides
 * whether an event is created, its text and whether a recipient must be chosen. A failing value
 * costs just the event and the entry stays, while a cancelled recipient choice withdraws both
 * entry and copy.
 */
#include "ImportFixture.h"

#include "import/Filing.h"

#include <QDate>
#include <QLocale>

namespace importtest {
namespace {

using support::MsgAnswer;
using Value = suite::RecordEventValues::Value;

class RecordEvent : public ImportFixture
{
public:
    void SetUp() override
    {
        ImportFixture::SetUp();
        // The keys are in capitals, while the filing asks for names such as PatientFallNr and
        // still gets F-77, so the lookup in this record must ignore case.
        session.record.fields = {
            {"PATIENTFALLNR", "F-77"}, {"AUFTYP", "stationär"}, {"MANDANTNR", "3"},        {"NAME", "Müller"},
            {"VORNAME", "Eva"},        {"STATION", "B2"},        {"ZINR", "214"},          {"ABTEILUNG", "Innere"},
            {"KT_TYP", "GKV"},         {"AUFDATUM", "01.03.2026"}, {"ENTDATUM", "09.03.2026"},
        };
    }

    std::string stored() const { return folder() + "/" + storedName(); }
    // Formatted with the system locale, so the expected text follows the machine the test runs on
    // instead of one fixed date pattern.
    static std::string today() { return QLocale::system().toString(QDate(2026, 3, 7), QLocale::ShortFormat).toStdString(); }
    int32_t entryId() { return static_cast<int32_t>(std::stol(*rows().at(0)["ID"])); }
};

TEST_F(RecordEvent, VariantAPassesTheEventTextAndEntDatum)
{
    AkteNew.define("lab01", {7, true, "Dr. Berg", "Neuer Laborbefund"});
    import::AddFiles(ctx, source);

    ASSERT_EQ(session.workflow.events.size(), 1u);
    // Position matters as much as value: counted from 0, index 7 holds the event text, 15 the 7
    // from the definition and 24 the EntDatum field. A value inserted or moved shifts its
    // neighbours and fails the comparison.
    const std::vector<Value> expected{
        int32_t{0}, int32_t{0}, int32_t{12345}, std::string("F-77"), std::string("stationär"), int32_t{entryId()},
        int32_t{1}, std::string("Neuer Laborbefund"), std::string("Labor"), std::string("LAB01"),
        std::string("LAB01"), std::string("Blutbild"), std::string("AA"), std::string("anna"), std::string(""),
        int32_t{7}, std::string("3"), std::string("Müller"), std::string("Eva"), std::string("B2"), std::string("214"),
        std::string("Innere"), std::string("GKV"), std::string("01.03.2026"), std::string("09.03.2026"),
        std::string("Anna Arzt"), std::string(""), std::string(""), stored(), int16_t{30}, std::string(""), today(),
        std::string(""), std::string("0"), std::string(""), int16_t{-1}, int16_t{0}};
    EXPECT_EQ(session.workflow.events[0].InOrder(), expected);
    EXPECT_TRUE(session.users.selectTitles.empty()) << "the definition names the recipient";
    EXPECT_EQ(session.record.asked,
              (std::vector<std::string>{"PatientFallNr", "AUFTYP", "MandantNr", "Name", "Vorname", "Station", "ZiNr",
                                        "Abteilung", "KT_TYP", "Aufdatum", "EntDatum"}));
}

TEST_F(RecordEvent, VariantBPassesTheGroupAndEntdatum)
{
    // With an empty event text the group fills index 7 instead, and the last field is asked for as
    // Entdatum, not EntDatum; index 24 still gets the same date.
    AkteNew.define("lab01", {7, true, "Dr. Berg", ""});
    CGRUPPE.text = "Akten-Eingang";
    import::AddFiles(ctx, source);

    ASSERT_EQ(session.workflow.events.size(), 1u);
    auto values = session.workflow.events[0].InOrder();
    EXPECT_EQ(values[7], Value(std::string("Akten-Eingang")));
    EXPECT_EQ(session.record.asked.back(), "Entdatum");
    EXPECT_EQ(values[24], Value(std::string("09.03.2026")));
}

TEST_F(RecordEvent, OwnLinkCodeIsPassedTwice)
{
    MATCH.caption = "";
    // The definition is stored under the link code because that code stands in for the empty MATCH
    // caption when the event is made.
    AkteNew.define("QTX_EXT_FILE_LNK", {0, true, "Dr. Berg", "Datei"});
    import::AddFiles(ctx, source);
    ASSERT_EQ(session.workflow.events.size(), 1u);
    EXPECT_EQ(session.workflow.events[0].matchCode, "QTX_EXT_FILE_LNK");
    EXPECT_EQ(session.workflow.events[0].matchCodeAgain, "QTX_EXT_FILE_LNK");
}

struct ExpiryCase
{
    const char *label;
    const char *text;
    std::optional<int16_t> days; // nullopt: no event
};

class ExpiryDays : public RecordEvent, public ::testing::WithParamInterface<ExpiryCase>
{
};

TEST_P(ExpiryDays, AreRoundedHalfToEvenAndMustFit16Bits)
{
    AkteNew.define("lab01", {7, true, "Dr. Berg", "Text"});
    state.EventExpirationDays = GetParam().text;
    messages.answers.push_back(MsgAnswer::No);
    import::AddFiles(ctx, source);

    if (GetParam().days) {
        ASSERT_EQ(session.workflow.events.size(), 1u);
        EXPECT_EQ(session.workflow.events[0].expiryDays, *GetParam().days);
    } else {
        EXPECT_TRUE(session.workflow.events.empty());
    }
    EXPECT_EQ(rows().size(), 1u) << "the entry stays either way";
    EXPECT_EQ(questions(), 1u) << "filing goes on with the question";
}

// Halves go to the even neighbour: 7.5 gives 8 and 6.5 gives 6, where rounding up would give 7.
// Text that is no number counts as 0 and still makes an event. 32767 is the top of int16_t; 40000
// would wrap to -25536, so no event is sent at all.
INSTANTIATE_TEST_SUITE_P(Cases, ExpiryDays,
                         ::testing::Values(ExpiryCase{"thirty", "30", int16_t{30}},
                                           ExpiryCase{"seven_and_a_half", "7.5", int16_t{8}},
                                           ExpiryCase{"six_and_a_half", "6.5", int16_t{6}},
                                           ExpiryCase{"not_a_number", "abc", int16_t{0}},
                                           ExpiryCase{"largest", "32767", int16_t{32767}},
                                           ExpiryCase{"too_large", "40000", std::nullopt}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(RecordEvent, RecipientIsAskedWhenTheDefinitionNamesNone)
{
    AkteNew.define("lab01", {7, true, "", "Text"});
    import::AddFiles(ctx, source);
    EXPECT_EQ(session.users.selectTitles, std::vector<std::string>{"Empfänger auswählen"});
    ASSERT_EQ(session.workflow.events.size(), 1u);
    EXPECT_EQ(session.workflow.events[0].recipient, "bernd");
}

TEST_F(RecordEvent, RecipientIsAskedWhenTheDefinitionCannotBeRead)
{
    AkteNew.define("lab01", {7, true, "Dr. Berg", "Text"});
    // The definition does name a recipient, but reading it fails, which is treated as if none were
    // named.
    AkteNew.failEntryRecipient = true;
    import::AddFiles(ctx, source);
    EXPECT_EQ(session.users.selectTitles.size(), 1u);
}

TEST_F(RecordEvent, FixedRecipientIsNotPassed)
{
    AkteNew.define("lab01", {7, true, "Dr. Berg", "Text"});
    import::AddFiles(ctx, source);
    ASSERT_EQ(session.workflow.events.size(), 1u);
    // A recipient chosen by the user is carried in the event; one fixed in the definition leaves
    // this field blank.
    EXPECT_EQ(session.workflow.events[0].recipient, "");
}

class CancelledRecipient : public RecordEvent, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(CancelledRecipient, WithdrawsEntryAndCopyAndKeepsTheSource)
{
    AkteNew.define("lab01", {7, true, "", "Text"});
    if (std::string(GetParam()) == "cancelled")
        session.users.selectAnswer.reset();
    else
        session.users.failSelectionCancelled = true;
    // Were deletion of the source offered, this Yes would be taken, and the check that the source
    // still exists would catch it.
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    EXPECT_TRUE(session.workflow.events.empty());
    EXPECT_TRUE(rows().empty()) << "the entry is withdrawn";
    // Withdrawal removes the row and keeps the record file itself.
    EXPECT_TRUE(fs::exists(state.RecordStoreRoot + "/12.MDB"));
    EXPECT_TRUE(Names(folder()).empty()) << "the copy is withdrawn";
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(messages.shown.empty()) << "no question follows";
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelledRecipient, ::testing::Values("cancelled", "answer_unreadable"));

TEST_F(RecordEvent, WithdrawalTakesOnlyTheNewEntry)
{
    import::AddFiles(ctx, source); // a first entry without event
    // Defined only after the first filing, so that one made no event and asked for no recipient;
    // the second runs into the cancelled choice.
    AkteNew.define("lab01", {7, true, "", "Text"});
    session.users.selectAnswer.reset();
    source = tmp.write("Scan/Zweiter.pdf", "zwei");
    import::AddFiles(ctx, source);

    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["FILE"], storedName());
    EXPECT_EQ(Names(folder()), std::vector<std::string>{storedName()});
}

TEST_F(RecordEvent, FailingValueMeansNoEventButFilingGoesOn)
{
    AkteNew.define("lab01", {7, true, "Dr. Berg", "Text"});
    session.record.failing = true;
    messages.answers.push_back(MsgAnswer::No);
    import::AddFiles(ctx, source);
    EXPECT_TRUE(session.workflow.events.empty());
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(questions(), 1u);
}

TEST_F(RecordEvent, UnreadableEventFlagCountsAsTrue)
{
    AkteNew.define("lab01", {7, false, "Dr. Berg", "Text"});
    // The definition says false, so the single event can come only from the failed read being
    // counted as true.
    AkteNew.failEntryCreatesEvent = true;
    import::AddFiles(ctx, source);
    EXPECT_EQ(session.workflow.events.size(), 1u);
}

} // namespace
} // namespace importtest
