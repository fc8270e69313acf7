#include "core/app_state.h"

#include <memory>

#include "core/actions.h"
#include "core/session_state.h"

namespace brv::core {

namespace {
std::unique_ptr<AppState>& stateSlot()
{
    static std::unique_ptr<AppState> s = std::make_unique<AppState>();
    return s;
}
}  // namespace

AppState& appState() { return *stateSlot(); }

void resetAppState()
{
    stateSlot() = std::make_unique<AppState>();
    session().clear();
}

Actions& actions()
{
    static Actions a;
    return a;
}

}  // namespace brv::core
