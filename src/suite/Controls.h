#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The suite's dialog controls as the handlers see them. Calls may throw
// suite::CallFailed (for example List() at a position that does not exist).
namespace suite {

class Control
{
public:
    virtual ~Control() = default;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void SetFocus() = 0;
};

class Label : public Control
{
public:
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string &caption) = 0;
};

class NVButton : public Control
{
public:
    virtual void SetClickHandler(std::function<void()> handler) = 0;
};

class NVCombo : public Control
{
public:
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string &text) = 0; // the list stays as it is
    virtual std::string List(int32_t index) const = 0; // throws CallFailed when out of range
    virtual int32_t ListCount() const = 0;
    virtual int32_t ListIndex() const = 0; // -1 when none is selected
    virtual void SetListIndex(int32_t index) = 0;
    virtual void Clear() = 0; // empties the list; Text stays
    virtual void AddItem(const std::string &item) = 0;
    virtual int32_t FindItem(const std::string &text) const = 0; // first equal entry, -1 if none
    virtual void SetShown(bool shown) = 0;
    // Raised only when the user chooses an entry of the list.
    virtual void SetClickHandler(std::function<void()> handler) = 0;
    // Raised whenever the text changes, by typing, by choosing an entry or by
    // the program. Controls that cannot tell keep the default and never raise it.
    virtual void SetChangeHandler(std::function<void()>) {}
};

class NVMemo : public Control
{
public:
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string &text) = 0;
    // Raised before a typed character is taken; setting keyCode to 0 drops it.
    virtual void SetKeyPressHandler(std::function<void(int16_t &keyCode, int16_t shift)> handler) = 0;
};

// Holds the record-entry definitions; never shown.
class AkteTreeV2
{
public:
    virtual ~AkteTreeV2() = default;
    virtual void LoadDefinitions(const std::string &path) = 0;
    // Position of the match code's definition, -1 when there is none.
    virtual int16_t FindEntry(const std::string &matchCode) = 0;
    // For -1 or an unknown position: state 0, no event, "" and "".
    virtual int16_t EntryState(int16_t &index) = 0;
    virtual bool EntryCreatesEvent(int16_t &index) = 0;
    virtual std::string EntryRecipient(int16_t &index) = 0;
    virtual std::string EntryEventText(int16_t &index) = 0;
};

} // namespace suite
