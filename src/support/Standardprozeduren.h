#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The standard procedures the suite's programs share. Their code lives by
// topic: SpecialFolder.cpp, FileNames.cpp, CenterForm.cpp, Timestamp.cpp,
// Scramble.cpp.
namespace support {

// Shell folder numbers understood by GetSpecialFolderPath.
constexpr int32_t CSIDL_LOCAL_APPDATA = 0x001C;

// The user's local application-data folder (${XDG_DATA_HOME:-$HOME/.local/share}),
// created when missing if create is true. "" on failure.
std::string GetSpecialFolderPath(int32_t folder, bool create, bool verify);

// Upper-cased text after the last "." of the whole text; "" when there is none.
std::string GetFileExtension(const std::string &fileName);

// A window that can be centred: sizes and positions in twips.
class CenterableForm
{
public:
    virtual ~CenterableForm() = default;
    virtual double Width() const = 0;
    virtual double Height() const = 0;
    virtual double ScreenWidth() const = 0;
    virtual double ScreenHeight() const = 0;
    virtual void SetLeft(float left) = 0;
    virtual void SetTop(float top) = 0;
};
void CenterForm(CenterableForm &form);

// True only for an existing ordinary, non-hidden file. Trims path in place.
bool FileExists(std::string &path);

// The part after the last "\" or "/"; "" when the path ends in a separator.
std::string GetFileNameFromPath(std::string path);

// Digits of the UTC time: year, month, day, hour, minute, second, millisecond,
// each without leading zeros. Waits 1 ms before returning.
std::string MakeTimestamp();
std::string MakeTimestamp(std::chrono::system_clock::time_point utcNow);

// The old reversible disguise of remembered passwords, kept only to read
// values written in that form.
constexpr int ScrambleOffset = 7;
// Throws std::range_error when a shifted code exceeds 255.
std::string ScrambleText(const std::string &text);
std::string UnscrambleText(const std::string &text);

} // namespace support
