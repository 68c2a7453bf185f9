#include "ui/error_guard.hpp"

#include "platform/errors.hpp"
#include "ui/prompts.hpp"

namespace sonivel {

namespace {

// Where the error boxes go now.
Prompts*& Route() {
    static QtPrompts qtBoxes;
    static Prompts* route = &qtBoxes;
    return route;
}

} // namespace

ErrorBoxRoute::ErrorBoxRoute(Prompts& prompts)
    : previous_(Route()) {
    Route() = &prompts;
}

ErrorBoxRoute::~ErrorBoxRoute() {
    Route() = previous_;
}

void ShowApplicationError(const std::string& message) {
    Route()->ShowErrorBox(ErrorBoxText(message));
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const HandlerAbort&) {
        // Already shown.
    } catch (const std::exception& error) {
        // sonivel::Error and everything else derived from std::exception.
        ShowApplicationError(error.what());
    } catch (...) {
        ShowApplicationError("Unknown error");
    }
}

} // namespace sonivel
