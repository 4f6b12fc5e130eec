// The system message, for code that must not depend on the toolkit: from any thread, with or without
// a toolkit application, never waiting for anyone. The text goes to the error console (standard error)
// with the product's caption.
#pragma once

void showSystemMessage(const char* text);
