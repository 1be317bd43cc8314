#pragma once

#include "suite/Prompts.h"

class QWidget;

namespace suite {

// The suite's two dialogs as Qt widgets. Both are modal and run their own
// event loop; object names of the widgets (listed in the .cpp) let tests find
// and drive them.
class QtSuitePrompts : public SuitePrompts
{
public:
    explicit QtSuitePrompts(QWidget *parent = nullptr) : m_parent(parent) {}

    std::optional<SignInAnswer> AskSignIn(const std::string &user, bool retry) override;
    std::optional<std::string> AskRecipient(const std::string &title,
                                            const std::vector<std::pair<std::string, std::string>> &users) override;

private:
    QWidget *m_parent;
};

} // namespace suite
