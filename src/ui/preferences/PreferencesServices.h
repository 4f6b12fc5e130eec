// Lets the main menu open the preferences: the menu sits below this library and asks through a runner.
#pragma once

void installPreferences();
