/*
 * Keeps the state of dialog controls in plain public members, so a test can set it up, run a
 * handler and look at the result. The control fakes share visibility, focus count and a failure
 * switch through FakeControl, and their interface getters and setters consult that switch before
 * touching anything. Handlers are stored when registered and fired by the test through click, type
 * or choose. The tree fake stands apart: it maps match codes to positions and answers questions
 * about an entry by position.
 */
#pragma once

#include "suite/CallFailed.h"
#include "suite/Controls.h"

#include <map>
#include <string>
#include <vector>

// In-memory stand-ins of the dialog controls for handler tests without a window.
namespace fakes {

class FakeControl
{
public:
    bool visible = true;
    int focusCount = 0;
    bool failing = false; // every call throws CallFailed
protected:
    // Called first in the methods that use it, so a failing control throws with its state
    // unchanged. Registering a handler doesn't call it, so handlers can be wired while failing is
    // set.
    void check() const
    {
        if (failing)
            throw suite::CallFailed("control not available");
    }
};

class FakeLabel : public suite::Label, public FakeControl
{
public:
    std::string caption;
    bool Visible() const override { check(); return visible; }
    void SetVisible(bool v) override { check(); visible = v; }
    void SetFocus() override { check(); ++focusCount; }
    std::string Caption() const override { check(); return caption; }
    void SetCaption(const std::string &c) override { check(); caption = c; }
};

class FakeButton : public suite::NVButton, public FakeControl
{
public:
    std::function<void()> onClick;
    bool Visible() const override { check(); return visible; }
    void SetVisible(bool v) override { check(); visible = v; }
    void SetFocus() override { check(); ++focusCount; }
    void SetClickHandler(std::function<void()> h) override { onClick = std::move(h); }
    void click() { if (onClick) onClick(); }
};

class FakeCombo : public suite::NVCombo, public FakeControl
{
public:
    std::string text;
    std::vector<std::string> items;
    int32_t index = -1;
    std::function<void()> onClick;
    std::function<void()> onChange;

    bool Visible() const override { check(); return visible; }
    void SetVisible(bool v) override { check(); visible = v; }
    void SetFocus() override { check(); ++focusCount; }
    std::string Text() const override { check(); return text; }
    // Leaves index alone, so Text and ListIndex can disagree afterwards.
    void SetText(const std::string &t) override { check(); change(t); }
    std::string List(int32_t i) const override
    {
        check();
        if (i < 0 || i >= static_cast<int32_t>(items.size()))
            throw suite::CallFailed("list index out of range");
        return items[static_cast<size_t>(i)];
    }
    int32_t ListCount() const override { check(); return static_cast<int32_t>(items.size()); }
    int32_t ListIndex() const override { check(); return index; }
    // Accepts -1 to drop the choice, which keeps the text and reports no change. For a real entry,
    // index is set before the text, so a change handler already sees the new ListIndex.
    void SetListIndex(int32_t i) override
    {
        check();
        if (i < -1 || i >= static_cast<int32_t>(items.size()))
            throw suite::CallFailed("list index out of range");
        index = i;
        if (i >= 0)
            change(items[static_cast<size_t>(i)]);
    }
    // The text stays as it was and no change is reported.
    void Clear() override { check(); items.clear(); index = -1; }
    void AddItem(const std::string &item) override { check(); items.push_back(item); }
    int32_t FindItem(const std::string &t) const override
    {
        check();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == t)
                return static_cast<int32_t>(i);
        return -1;
    }
    // Writes the same flag as SetVisible, so Visible reflects whichever was called last.
    void SetShown(bool shown) override { check(); visible = shown; }
    void SetClickHandler(std::function<void()> h) override { onClick = std::move(h); }
    void SetChangeHandler(std::function<void()> h) override { onChange = std::move(h); }
    // The user types into the field: the text changes, no entry is chosen.
    void type(const std::string &t)
    {
        // Cleared before the change is reported, so the handler finds ListIndex at -1.
        index = -1;
        change(t);
    }
    // The user chooses entry i.
    void choose(int32_t i)
    {
        // The change handler runs in here, before the click handler. An index out of range throws,
        // and then no click follows.
        SetListIndex(i);
        if (onClick)
            onClick();
    }

private:
    // Like the real combo, every change of the text is reported.
    void change(const std::string &t)
    {
        // Setting the same text again is silent. This also stops a change handler that writes the
        // current text back from calling itself without end. Choosing an entry equal to the text
        // therefore moves index and fires only onClick.
        if (t == text)
            return;
        text = t;
        if (onChange)
            onChange();
    }
};

class FakeMemo : public suite::NVMemo, public FakeControl
{
public:
    std::string text;
    std::function<void(int16_t &, int16_t)> onKeyPress;
    bool Visible() const override { check(); return visible; }
    void SetVisible(bool v) override { check(); visible = v; }
    void SetFocus() override { check(); ++focusCount; }
    std::string Text() const override { check(); return text; }
    void SetText(const std::string &t) override { check(); text = t; }
    void SetKeyPressHandler(std::function<void(int16_t &, int16_t)> h) override { onKeyPress = std::move(h); }
    // Types one character; returns whether the memo took it.
    bool type(char c)
    {
        // Going through unsigned char keeps codes above 127 positive: the byte 0xE4 arrives as
        // 228, not -28. The handler gets the key by reference and may replace it, or set it to 0
        // to swallow it.
        int16_t key = static_cast<unsigned char>(c);
        if (onKeyPress)
            onKeyPress(key, 0);
        if (key == 0)
            return false;
        text.push_back(static_cast<char>(key));
        return true;
    }
};

struct FakeDefinition
{
    int16_t state = 0;
    bool createsEvent = false;
    std::string recipient;
    std::string eventText;
};

class FakeAkteTree : public suite::AkteTreeV2
{
public:
    std::map<std::string, FakeDefinition> byMatch; // match code -> definition
    // The position in here is the entry index given out by FindEntry. A code put straight into
    // byMatch has no position and isn't found.
    std::vector<std::string> order;
    std::string loadedPath;
    bool failEntryCreatesEvent = false;
    bool failEntryRecipient = false;

    void define(const std::string &match, FakeDefinition d)
    {
        // Defining a known code again replaces its values but keeps its index.
        if (!byMatch.count(match))
            order.push_back(match);
        byMatch[match] = std::move(d);
    }
    void LoadDefinitions(const std::string &path) override { loadedPath = path; }
    int16_t FindEntry(const std::string &m) override
    {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == m)
                return static_cast<int16_t>(i);
        return -1;
    }
    int16_t EntryState(int16_t &i) override { return at(i).state; }
    bool EntryCreatesEvent(int16_t &i) override
    {
        if (failEntryCreatesEvent)
            throw suite::CallFailed("definition not readable");
        return at(i).createsEvent;
    }
    std::string EntryRecipient(int16_t &i) override
    {
        if (failEntryRecipient)
            throw suite::CallFailed("definition not readable");
        return at(i).recipient;
    }
    std::string EntryEventText(int16_t &i) override { return at(i).eventText; }

private:
    // An index outside the list, such as the -1 from a failed FindEntry, yields a default
    // definition: state 0, no event, empty texts. It returns a copy, so callers can't alter the
    // entry.
    FakeDefinition at(int16_t i) const
    {
        if (i < 0 || i >= static_cast<int16_t>(order.size()))
            return {};
        return byMatch.at(order[static_cast<size_t>(i)]);
    }
};

} // namespace fakes
