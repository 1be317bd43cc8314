/*
 * Answers the suite's sign-in and recipient questions from queues that the test fills beforehand,
 * and records what was asked. Each question takes one answer from the front of its queue.
 */
#pragma once

#include "suite/Prompts.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Scripted answers for the file-backed suite's dialogs. An empty queue
// answers like a user pressing "Abbrechen".
class ScriptedPrompts : public suite::SuitePrompts
{
public:
    // A queued nullopt is a cancel at a chosen point, for example one cancelled attempt followed
    // by a real answer.
    std::deque<std::optional<suite::SignInAnswer>> signInAnswers;
    std::deque<std::optional<std::string>> recipientAnswers;

    struct SignInAsked
    {
        std::string user;
        bool retry;
    };
    std::vector<SignInAsked> signInAsked;
    std::vector<std::string> recipientTitles;
    std::vector<std::vector<std::pair<std::string, std::string>>> recipientLists;
    // Runs while the recipient choice is open (after the entry's commit).
    std::function<void()> onRecipient;

    std::optional<suite::SignInAnswer> AskSignIn(const std::string &user, bool retry) override
    {
        // Recorded before the queue is looked at, so a cancelled question shows up too.
        signInAsked.push_back({user, retry});
        if (signInAnswers.empty())
            return std::nullopt;
        auto answer = signInAnswers.front();
        signInAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> AskRecipient(const std::string &title,
                                            const std::vector<std::pair<std::string, std::string>> &users) override
    {
        recipientTitles.push_back(title);
        recipientLists.push_back(users);
        // Runs after the question is recorded but before an answer is taken, so the callback can
        // inspect the lists or still queue the answer for this very call.
        if (onRecipient)
            onRecipient();
        if (recipientAnswers.empty())
            return std::nullopt;
        auto answer = recipientAnswers.front();
        recipientAnswers.pop_front();
        return answer;
    }
};

} // namespace fakes
