#pragma once
#include <webkit2/webkit2.h>

namespace frim::shell {

class Shell;

// The tests' WebDriver switches automation on through the environment: FRIM_AUTOMATION
// set, not empty and not "0". Read before the first web view is made, since only a new
// view can be marked as controlled.
bool automation_requested();

// Lets a WebDriver session drive the window "main": it names the application, gets the
// existing view instead of a new one, and its end ends the program.
void allow_automation(WebKitWebContext* web_context, Shell& shell);

}  // namespace frim::shell
