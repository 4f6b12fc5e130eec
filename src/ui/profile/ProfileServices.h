// Puts the noise profile page into the editor window's page makers.
#pragma once

void installProfilePage();
