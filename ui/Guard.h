#pragma once

#include <functional>
#include <string_view>

namespace ui {

// The silent abort: a validation raises it after showing its own message, to end the event
// without a second box. Deliberately not a std::exception, so nothing mistakes it for an error.
struct Abort {};

// The error box: caption the application title, the message with the full-stop rule, stop icon,
// one OK button, read left to right whatever the direction of the tool's windows.
void showErrorBox(std::string_view message);

// Runs one event handler: a silent abort ends it quietly, any other failure is shown in the error
// box. Nothing escapes, so no exception ever unwinds through the toolkit's own frames.
void runGuarded(const std::function<void()>& handler);

// The callable that every connect of a handler goes through: it drops the signal's arguments and
// runs the handler under runGuarded.
template <class Window>
auto guarded(Window* window, void (Window::*handler)())
{
    return [window, handler]() { runGuarded([window, handler]() { (window->*handler)(); }); };
}

} // namespace ui
