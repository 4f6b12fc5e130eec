// Puts the filter preview page into the editor window's page makers.
#pragma once

void installPreviewPage();
