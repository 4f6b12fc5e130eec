// Hands the editing task the viewers' real output and frequency images in place of its plain stand-ins.
// The task's layer does not link the viewers; whoever links both (the plug-in's global start-up, a tool,
// a test) calls this once before the first task is made. Calling it again changes nothing.
#pragma once

void installViewerImages();
