// The language radio buttons of the main panel: the handler the user-interface
// file binds, which makes the chosen language current and shows the panel's
// texts in it. User-interface thread only.
#pragma once

// Radio buttons 18..22 of the main panel; returns 0.
int Langue(int panel, int control, int event);
