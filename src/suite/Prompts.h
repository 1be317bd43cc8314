#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace suite {

struct SignInAnswer
{
    std::string user;
    std::string password;
};

// What the file-backed suite shows the user. The Qt dialogs implement it;
// tests script it.
class SuitePrompts
{
public:
    virtual ~SuitePrompts() = default;
    // Asks for user and password, the user field filled with `user`. `retry`
    // is true after a refused attempt, so the dialog can say so.
    // nullopt: the user chose "Abbrechen".
    virtual std::optional<SignInAnswer> AskSignIn(const std::string &user, bool retry) = 0;
    // Lets the user pick one of `users` (login name, display name); returns
    // the chosen login name, nullopt when cancelled.
    virtual std::optional<std::string> AskRecipient(const std::string &title,
                                                    const std::vector<std::pair<std::string, std::string>> &users) = 0;
};

} // namespace suite
