/*
 * Builds one follow-up event for a filed entry and hands it to exactly one receiver: the record
 * store if it keeps events, otherwise the suite's workflow. CreateRecordEvent first settles the
 * recipient, then where the event text comes from, then collects the values and delivers them.
 * Suite calls in the first two steps each have their own catch and fall back to a default. From
 * the collecting step on, one shared catch drops the event and passes the reason to the caller.
 */
#include "import/RecordEventHandOver.h"

#include "suite/CallFailed.h"
#include "support/Profile.h"
#include "support/TextUtil.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace import {

namespace {

// Halves go to the even neighbour, as the suite's own number conversion
// does; written out so that the process's rounding mode cannot change it.
double RoundHalfEven(double x)
{
    // floor rounds towards minus infinity, so the remainder is never negative: -1.25 gives low -2
    // and rest 0.75, which rounds to -1.
    double low = std::floor(x);
    double rest = x - low;
    if (rest < 0.5)
        return low;
    if (rest > 0.5)
        return low + 1;
    // Only an exact half gets here, or NaN, which fails both comparisons and stays NaN. 2.5 has
    // the even low 2 and gives 2; 3.5 has the odd low 3 and gives 4; -0.5 has low -1 and gives 0.
    return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

} // namespace

std::optional<int16_t> ExpiryDays(const std::string &text)
{
    double days = RoundHalfEven(support::ReadAsNumber(text));
    // The range is tested after rounding, because rounding can leave it: 32767.4 becomes 32767 and
    // passes, 32767.5 becomes 32768 and is refused. The test must come before the cast, which is
    // undefined for a value outside int16_t.
    if (!std::isfinite(days) || days < std::numeric_limits<int16_t>::min()
        || days > std::numeric_limits<int16_t>::max())
        return std::nullopt;
    return static_cast<int16_t>(days);
}

std::string ShortDate(std::chrono::system_clock::time_point now)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // fromMSecsSinceEpoch yields local time, so the time zone decides the day: 23:30 UTC is
    // already the next date in Germany.
    QDate today = QDateTime::fromMSecsSinceEpoch(ms).date();
    return QLocale::system().toString(today, QLocale::ShortFormat).toStdString();
}

bool CreateRecordEvent(ImportContext &ctx, int16_t index, int32_t id, const std::string &group,
                       const std::string &storedPath, EventLeftOut *leftOut, records::RecordStore *store)
{
    auto &users = ctx.session.UserSettings();

    // A definition that names its recipient leaves the event's recipient
    // empty: the workflow fills it in from the definition.
    std::string recipient;
    // Stays true when the definition cannot be read, so the user is asked rather than the event
    // going out without a question.
    bool ask = true;
    try {
        ask = ctx.AkteNew.EntryRecipient(index).empty();
    } catch (const suite::CallFailed &) {
    }
    if (ask) {
        try {
            recipient = users.SelectUsers(recipient, "Empfänger auswählen", "", -1, -1, 0);
        } catch (const suite::CallFailed &) {
        }
        bool cancelled = true; // an unreadable answer must not send an event nobody chose
        try {
            cancelled = users.SelectionCancelled();
        } catch (const suite::CallFailed &) {
        }
        if (cancelled)
            return true;
    }

    // Chooses between the definition's own event text and the group. If this read fails the value
    // stays true, so the text is read again below, where a second failure drops the event with a
    // reason.
    bool variantA = true;
    try {
        variantA = !ctx.AkteNew.EntryEventText(index).empty();
    } catch (const suite::CallFailed &) {
    }

    // All values are gathered before the call, so a failing one leaves no
    // half-filled event behind: the event is simply not created.
    try {
        auto &record = ctx.session.PatientRecord();
        suite::RecordEventValues v;
        v.patientId = ctx.state.CurrentPatientId;
        v.caseNumber = record.FieldText("PatientFallNr");
        v.admissionType = record.FieldText("AUFTYP");
        v.entryId = id;
        v.eventTextOrGroup = variantA ? ctx.AkteNew.EntryEventText(index) : group;
        v.subHeading = ctx.CTITELS.Text();
        v.matchCode = support::text::Upper(ctx.MATCH.Caption());
        v.matchCodeAgain = support::text::Upper(ctx.MATCH.Caption());
        v.title = ctx.CTITEL.Text();
        v.userId = users.UserId();
        v.loginName = users.LoginName();
        v.entryState = ctx.AkteNew.EntryState(index);
        v.mandantNr = record.FieldText("MandantNr");
        v.name = record.FieldText("Name");
        v.vorname = record.FieldText("Vorname");
        v.station = record.FieldText("Station");
        v.zimmer = record.FieldText("ZiNr");
        v.abteilung = record.FieldText("Abteilung");
        v.ktTyp = record.FieldText("KT_TYP");
        v.aufDatum = record.FieldText("Aufdatum");
        v.entDatum = record.FieldText(variantA ? "EntDatum" : "Entdatum");
        v.userName = users.UserName();
        v.recipient = recipient;
        v.storedPath = storedPath;
        // Checked before either receiver is called, so an unusable expiry time creates no event.
        auto days = ExpiryDays(ctx.state.EventExpirationDays);
        if (!days) {
            if (leftOut)
                leftOut->reason = "die Ablaufzeit " + ctx.state.EventExpirationDays + " ist keine Zahl von Tagen";
            return false;
        }
        v.expiryDays = *days;
        v.today = ShortDate(ctx.clock.Now());
        if (store && store->KeepsEventsAndAudit()) {
            std::vector<records::EventValue> values;
            for (const auto &value : v.InOrder())
                std::visit(
                    [&values](const auto &x) {
                        // The store takes only strings and 64-bit integers here. The braces in
                        // int64_t{x} permit widening only, so a value type that could lose digits
                        // would not compile.
                        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
                            values.emplace_back(x);
                        else
                            values.emplace_back(int64_t{x});
                    },
                    value);
            records::StoreFailure failure;
            if (store->StoreEvent(values, ctx.clock.Now(), &failure) <= 0) {
                // A failure of known kind is thrown to the catch below, which fills in the reason
                // and leaves mayBeStored false. An unknown outcome must not take that path, since
                // the caller has to learn that the event may exist.
                if (failure.kind != records::FailureKind::Unknown)
                    throw suite::CallFailed("Ereignis nicht gespeichert: " + failure.reason);
                if (leftOut)
                    *leftOut = {"Ob das Ereignis gespeichert wurde, ist unbekannt: " + failure.reason, true};
                return false;
            }
        } else {
            ctx.session.Workflow().CreateEvent(v);
        }
    } catch (const suite::CallFailed &failed) {
        if (leftOut)
            leftOut->reason = failed.what();
    }
    return false;
}

} // namespace import
