// Puts the widget layer's real classes into the application context's service table: the stylist, the
// DPI probe, the host-window wrapper and the icon resources. The application context does not link the
// widget layer; whoever links both (the plug-in's global start-up, a tool, a test) calls this once,
// before the context registers resources or starts the toolkit. Calling it again changes nothing.
#pragma once

void installWidgetServices();
