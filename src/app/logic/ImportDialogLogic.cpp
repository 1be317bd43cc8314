// Placeholder so the program links while the handlers are being written.
#include "app/logic/ImportDialogLogic.h"

namespace app {

struct ImportDialogLogic::Private
{
    import::DialogState state;
};

ImportDialogLogic::ImportDialogLogic(const Variant &, DialogControls &, Platform &, suite::HostFactory &)
    : d(std::make_unique<Private>())
{
}

ImportDialogLogic::~ImportDialogLogic() = default;

void ImportDialogLogic::Initialize() {}
void ImportDialogLogic::Load(const std::string &) {}
std::string ImportDialogLogic::idpath(const int32_t &) const { return {}; }
std::string ImportDialogLogic::idAkte(const int32_t &) const { return {}; }
void ImportDialogLogic::ListItems(bool &) {}
void ImportDialogLogic::RefreshGroups() {}
void ImportDialogLogic::AddFiles(const std::string &) {}
import::DialogState &ImportDialogLogic::state() { return d->state; }

} // namespace app
